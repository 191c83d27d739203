// The configuration application's modal alerts, through which every step tells the user about
// a failure. Callable from any thread: the alert itself always runs on the GUI thread, shown by
// the process's alert presenter (apps/qt_support/alert_presenter.h). The blocking functions
// make a caller on another thread wait until the alert is closed (a synchronous hop to the main
// queue), so they must not be called from a thread that the GUI thread waits for; the
// asynchronous ones return at once.
#pragma once

#include <functional>
#include <string>

namespace irvos::config {

inline constexpr char connectionLostLogMessage[] = "Lost connection to the device";
inline constexpr char connectionLostTitle[] = "Oops. No connection found.";
inline constexpr char connectionLostText[] =
    "No worries, it's probably a simple fix. Contact our support and let us help you get connected.";
inline constexpr char connectionLostButton[] = "Close";

// Shows the alert and returns after the user closed it.
void showAlert(const std::string& message, const std::string& informativeText = "",
               const std::string& buttonTitle = "OK");

// Logs `logMessage`, shows the alert (titled `title`, or `logMessage` when the title is empty),
// waits for it to be closed and ends the application as a failure (failApplication).
void showFatalAlert(const std::string& logMessage, const std::string& title = "",
                    const std::string& informativeText = "", const std::string& buttonTitle = "OK");

// Queues the alert, then `completion`, on the main queue and returns at once.
void showAlertAsync(const std::string& message, const std::string& informativeText = "",
                    const std::string& buttonTitle = "OK", std::function<void()> completion = {});

// Logs `logMessage` on the calling thread, then queues the alert and, after it, the end as a
// failure; returns at once.
void showFatalAlertAsync(const std::string& logMessage, const std::string& title = "",
                         const std::string& informativeText = "", const std::string& buttonTitle = "OK");

// The fatal alert of a lost tracker connection ("Lost connection to the device", "Oops. No
// connection found.", ..., "Close"). One per run: whichever is called first shows it and ends
// the application once it is closed; later calls only log the line.
void showConnectionLostAlert();
void showConnectionLostAlertAsync();

// Lets the next connection-lost call show its alert again (tests that run several flows in
// one process).
void resetAlertsForTesting();

}  // namespace irvos::config
