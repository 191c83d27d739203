// Helpers of the installed-tree tests: programs run to their end, and C programs built outside
// the source tree against an installed tree with pkg-config, as an application is built.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace irvos::packaging::testing {

struct Outcome {
    int status;          // exit status, 128 + signal, or -1 when it could not start or did not end
    std::string output;  // standard output; standard error goes to the test's own
};

// Runs `program` with `arguments` and the test's environment to its end (a build on a loaded
// machine may take minutes).
Outcome run(const std::string& program, const std::vector<std::string>& arguments);

std::vector<std::string> words(const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Builds the outside C source `source` into `program` with the compiler, the build's sanitizer
// flags and "pkg-config --cflags --libs <package>" from the pkg-config folder `pkgconfig_dir` of
// an installed tree; `sysroot` is the folder the tree was staged in (DESTDIR), empty for a tree
// installed in place. The program finds the libraries by an rpath to the tree's library folder.
// False, with a test failure that shows why, when the build failed.
bool build_c_program(const std::filesystem::path& program, const std::string& source, const std::string& package,
                     const std::filesystem::path& pkgconfig_dir, const std::filesystem::path& sysroot = {});

}  // namespace irvos::packaging::testing
