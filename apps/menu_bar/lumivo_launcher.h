// Where the gaze-trace application "Lumivo" lives and how it is recognised, started and
// ended. It is a separate program, installed (when at all) in the application-support folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "platform/settings/settings.h"

namespace irvos::menubar {

// The gaze-trace program; empty: not installed. Default: "Irvos/Irvos Lumivo" in the
// application-support folder.
extern const settings::Setting kLumivoSetting;

class LumivoLauncher {
public:
    // The one launcher of the process; it keeps no state between calls.
    static LumivoLauncher& shared();

    // The program's location (absolute); empty when the setting switches it off.
    std::filesystem::path appPath() const;
    // An executable regular file at appPath(); a failed check counts as not installed.
    bool isInstalled() const;

    // This user's processes whose executable (the procfs exe link) is the program at
    // appPath(); a process whose program file was removed since it started still counts.
    std::vector<pid_t> runningInstances() const;
    bool isRunning() const { return !runningInstances().empty(); }
    // Asks every running instance to end (SIGTERM to those processes only); the answers are
    // not waited for.
    void terminateAll() const;
    // Ends the running instances, then starts the program detached, without a shell. Only a
    // program that no one but its owner (root or this user) can change is started: the file,
    // with links followed, and its folder, as for plug-in code. False (and "Couldn't launch
    // app at path: <path>. Reason: <error>" in the log) when it is refused or could not be
    // started.
    bool launch() const;
};

}  // namespace irvos::menubar
