/*
 * Sorts the command line into run, show help or refuse by its first argument alone, and supplies
 * the usage text. Whatever it does not recognise counts as run, so later arguments are not judged
 * here.
 */
#include "apps/config/command_line.h"

namespace irvos::config {

CommandLineCheck checkCommandLine(const std::vector<std::string>& arguments) {
    // A start without arguments is valid. Checking for it first also keeps the reads of element 0
    // below in range.
    if (arguments.empty()) {
        return {};
    }
    if (arguments[0] == "--help") {
        return {CommandLineAction::showHelp, {}};
    }
    // "--url X" is refused, while "-C --url X" begins with the flow and passes.
    if (arguments[0] == "--url") {
        return {CommandLineAction::refuse, "a tracker URL needs a flow argument before \"--url\""};
    }
    return {};
}

std::string usage() {
    return "usage: irvos-config [-<flow letters> [--url <tracker URL>]]\n"
           "  Runs configuration steps on one eye tracker in a full-screen window.\n"
           "  The flow argument is one leading character (launchers send \"-\") and the letters:\n"
           "    S  set up the display (and nothing else)\n"
           "    N  position guide, calibration with 3 waves, then a new profile for it\n"
           "    C  position guide, calibration with 3 waves for the active profile\n"
           "    G  position guide, calibration with 2 waves for the profile \"Guest\"\n"
           "    T  end with the test step\n"
           "  N, C and G set the display up first when none is stored for the tracker.\n"
           "  Without a flow argument the test step runs; without --url the first listed tracker\n"
           "  is used.\n"
           "  Exit status: 0 when the steps were done, 1 on a failure, 2 on a refused command line.\n";
}

}  // namespace irvos::config
