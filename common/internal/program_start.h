// Starting another program of the system, as a desktop launches an application: directly
// (posix_spawn, never through a shell, so no argument is ever read as shell text), in a
// session of its own, with this process's environment, default signal handling and none of
// its descriptors beyond standard input, output and error. It is not waited for; a small
// reaper thread collects its exit status so that no zombie is left behind. The applications of
// the system are started as single instances: repeated requests (a client asking again and
// again) start no further copies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace irvos::common::internal {

// Nothing (an empty text) once the program runs; otherwise the reason, such as "No such file
// or directory".
[[nodiscard]] std::string start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The same, with at most one child per program from the callers of this function: while the
// one it started last for `program` is alive (not yet reaped), it starts nothing and answers
// "it is already running (process <pid>)".
[[nodiscard]] std::string start_single_instance(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments);

}  // namespace irvos::common::internal
