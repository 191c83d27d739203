// How the desktop apps show a modal alert: a message, an informative text and one button. The
// process has one presenter (by default a QMessageBox); tests install a recording one
// (apps/qt_support/testing) that answers by itself.
#pragma once

#include <QString>
#include <memory>

class QMessageBox;

namespace irvos::qt {

struct Alert {
    QString message;
    QString informativeText;
    QString buttonTitle;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows `alert` and returns once the user has pressed its button. GUI thread only.
    virtual void present(const Alert& alert) = 0;
};

// A QMessageBox with the alert's texts, exactly one button and no icon, run modally.
class MessageBoxPresenter : public AlertPresenter {
public:
    void present(const Alert& alert) override;
};

// Writes the alert as one line, "<program name>: <message> <informative text>", to standard
// error and returns at once: where the platform has no screen (offscreen, minimal) no one could
// press a message box's button, and the program would wait forever. A line that the
// framework's log has just copied to standard error (a terminal) is not written again.
class StandardErrorPresenter : public AlertPresenter {
public:
    void present(const Alert& alert) override;
};

// True when the running Qt platform shows nothing to a user (offscreen, minimal).
bool platformHasNoScreen();

// Installs a StandardErrorPresenter for the process when platformHasNoScreen(); programs call
// it once their QApplication exists.
void presentAlertsOnStandardErrorWithoutAScreen();

// The message box that MessageBoxPresenter runs, not yet shown.
std::unique_ptr<QMessageBox> makeAlertBox(const Alert& alert);

// The process's presenter; a MessageBoxPresenter until another is installed. Any thread.
std::shared_ptr<AlertPresenter> alertPresenter();
// Installs `presenter` for the whole process; null puts the MessageBoxPresenter back.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

// Routes the framework's messages (irvos::common::present_alert, such as the launcher's
// "Device no longer connected") to alertPresenter() with the button "OK", on the GUI thread:
// a caller on another thread waits until the alert is closed.
void presentFrameworkAlertsWithQt();

}  // namespace irvos::qt
