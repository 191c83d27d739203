// Starts the system's other programs: the configuration application "irvos-config" with a
// flow and a tracker's URL, and the preference host "irvos-preferences". Failures are written
// to the system log ("Couldn't launch app at path: <program>. Reason: <reason>"); the caller
// gets no result. See docs/framework.md.
#pragma once

#include <string>

class AppLauncher {
public:
    AppLauncher() = default;

    // Starts the configuration application with exactly three arguments: `flow` as given (a
    // dash and flow letters: S display set-up, N new profile, C calibration, G guest, T test),
    // "--url" and `deviceUrl` as given. The URL must be one of the trackers that this computer
    // lists at the call; any other text (a path, an option, a plug-in URL, a tracker that is
    // gone) starts nothing and is logged as a failed launch. From any thread.
    static void launchConfig(const std::string& flow, const std::string& deviceUrl);

    // Lists the trackers with a new API object and starts the configuration application with
    // `flow` for the first one. With no tracker the user is told "Device no longer connected"
    // (irvos::common::present_alert; modal, so main thread only in the apps) and nothing
    // starts; a failed listing writes "Error trying to list devices: " and the error.
    static void launchConfigFlowForFirstDeviceFound(const std::string& flow);

    // Starts the preference host, without arguments.
    static void launchPreferences();
};
