// The configuration application's delegate: crash reports, the Escape key (which ends the
// application in every step) and the end of the application with its last window.
#pragma once

#include <QObject>

class QApplication;

namespace irvos::config {

// Crash reports of this application carry this identifier.
inline constexpr char kCrashReportIdentifier[] = "7a2d9c4e1b6f08a35e7c2d9b4a1f6e03";

class AppDelegate : public QObject {
public:
    explicit AppDelegate(QApplication& application);
    ~AppDelegate() override;

    // Watches every key press of the application (Escape asks it to terminate; every event
    // goes on to its receiver), then starts crash reporting.
    void applicationDidFinishLaunching();
    // Stops watching the keys.
    void applicationWillTerminate();
    // Closing the last window ends the application.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // The key watch: answers false, so the event is always passed on.
    bool handleKeyDown(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QApplication& application_;
    bool monitoring_ = false;
};

}  // namespace irvos::config
