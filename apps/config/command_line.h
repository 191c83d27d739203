// What irvos-config does with its command line before anything starts: "--help" prints the
// usage text, and a tracker URL without a flow before it is refused (it would otherwise be
// ignored, and the first listed tracker used instead).
#pragma once

#include <string>
#include <vector>

namespace irvos::config {

enum class CommandLineAction {
    run,       // start the application
    showHelp,  // print usage() on standard output and end with status 0
    refuse,    // print the reason and usage() on standard error and end with status 2
};

struct CommandLineCheck {
    CommandLineAction action = CommandLineAction::run;
    std::string reason;  // with refuse
};

// `arguments`: the command line after the program path.
CommandLineCheck checkCommandLine(const std::vector<std::string>& arguments);

std::string usage();

}  // namespace irvos::config
