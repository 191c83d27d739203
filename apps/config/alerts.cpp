/*
 * Every alert ends up in presentAlert on the GUI thread: directly when the caller is already
 * there, otherwise through the main queue. The fatal functions log first, then show the alert, and
 * end the application only after it was closed. The two connection-lost functions first pass
 * claimConnectionLostAlert, whose one flag they share, so a blocking call and an asynchronous one
 * cannot both show it.
 */
#include "apps/config/alerts.h"

#include <QString>
#include <atomic>

#include "apps/config/app_log.h"
#include "apps/config/mouse_cursor.h"
#include "apps/config/termination.h"
#include "apps/qt_support/alert_presenter.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"

namespace irvos::config {
namespace {

// Atomic because claims may come from several threads with no lock around them.
std::atomic<bool> g_connectionLostShown{false};

// The body of every alert; GUI thread.
void presentAlert(const std::string& message, const std::string& informativeText, const std::string& buttonTitle) {
    unhideMouseCursor();  // a step may have hidden it
    irvos::qt::alertPresenter()->present({QString::fromStdString(message), QString::fromStdString(informativeText),
                                          QString::fromStdString(buttonTitle)});
}

// The result refers to one of the arguments and must not outlive them. showFatalAlert uses it
// within the call; showFatalAlertAsync copies it into its closure.
const std::string& fatalAlertText(const std::string& logMessage, const std::string& title) {
    return title.empty() ? logMessage : title;
}

// True for the first connection-lost alert of the run; a later one is only logged.
bool claimConnectionLostAlert() {
    // Sets the flag and reads its old value in one step, so of two threads arriving together just
    // one gets false and goes on.
    if (g_connectionLostShown.exchange(true)) {
        appLog(connectionLostLogMessage);
        return false;
    }
    return true;
}

}  // namespace

void showAlert(const std::string& message, const std::string& informativeText, const std::string& buttonTitle) {
    // A synchronous hop from the GUI thread to its own queue would wait for itself.
    if (irvos::dispatch::is_main_thread()) {
        presentAlert(message, informativeText, buttonTitle);
    } else {
        // Capturing by reference is enough here, because sync returns only after the block has
        // run.
        irvos::dispatch::main_queue().sync([&] { presentAlert(message, informativeText, buttonTitle); });
    }
}

void showFatalAlert(const std::string& logMessage, const std::string& title, const std::string& informativeText,
                    const std::string& buttonTitle) {
    appLog(logMessage);
    showAlert(fatalAlertText(logMessage, title), informativeText, buttonTitle);
    failApplication();
}

void showAlertAsync(const std::string& message, const std::string& informativeText, const std::string& buttonTitle,
                    std::function<void()> completion) {
    // Copies everything, since the caller's strings may be gone when the block runs.
    irvos::dispatch::main_queue().async([=] {
        presentAlert(message, informativeText, buttonTitle);
        if (completion) {
            completion();
        }
    });
}

void showFatalAlertAsync(const std::string& logMessage, const std::string& title, const std::string& informativeText,
                         const std::string& buttonTitle) {
    appLog(logMessage);
    irvos::dispatch::main_queue().async([text = fatalAlertText(logMessage, title), informativeText, buttonTitle] {
        presentAlert(text, informativeText, buttonTitle);
        failApplication();
    });
}

void showConnectionLostAlert() {
    if (claimConnectionLostAlert()) {
        showFatalAlert(connectionLostLogMessage, connectionLostTitle, connectionLostText, connectionLostButton);
    }
}

void showConnectionLostAlertAsync() {
    if (claimConnectionLostAlert()) {
        showFatalAlertAsync(connectionLostLogMessage, connectionLostTitle, connectionLostText, connectionLostButton);
    }
}

void resetAlertsForTesting() { g_connectionLostShown.store(false); }

}  // namespace irvos::config
