/*
 * Checks what an alert shows, what it logs, which thread it runs on and whether it asks the
 * application to end. Alerts go to the fixture's recorder, except in the test that puts the real
 * message box back and clicks it from a timer. Asynchronous alerts wait in the GUI thread's event
 * queue, so these tests have to process events before they can look at the result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "apps/config/tests/app_fixture.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/screenshots.h"

namespace irvos::config::testing {
namespace {

using irvos::qt::testing::processEventsUntil;
using irvos::qt::testing::processPendingEvents;

using AlertsTest = AppTest;

TEST_F(AlertsTest, AFatalAlertIsTitledWithItsTitleOrElseWithItsLogText) {
    struct Case {
        std::string title;
        std::string shown;
    };
    // An empty title makes the log text the message. A given title replaces it on screen, while
    // the log still gets the log text.
    for (const Case& c : {Case{"", "Unable to set display area. Click Ok to close"},
                          Case{"Something went wrong", "Something went wrong"}}) {
        SCOPED_TRACE(c.title);
        // Both cases share one fixture, so the termination request and the log are cleared by
        // hand. The recorded alerts are kept and counted from `before`.
        resetTerminationForTesting();
        log_.clear();
        const std::size_t before = alerts_->count();
        showFatalAlert("Unable to set display area. Click Ok to close", c.title);
        ASSERT_EQ(alerts_->count(), before + 1);
        const auto shown = alerts_->shown().back().alert;
        EXPECT_EQ(shown.message.toStdString(), c.shown);
        EXPECT_EQ(shown.informativeText, "");
        EXPECT_EQ(shown.buttonTitle, "OK");
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"Unable to set display area. Click Ok to close"});
        EXPECT_TRUE(terminationRequested());
    }
}

// An alert has a button to click, so it must bring back a hidden cursor. Unlike a fatal alert, a
// plain one leaves the application running.
TEST_F(AlertsTest, AnAlertShowsTheMouseCursorAgain) {
    hideMouseCursor();
    showAlert("Could not get data from device");
    EXPECT_FALSE(mouseCursorHidden());
    EXPECT_FALSE(terminationRequested());
}

TEST_F(AlertsTest, AWorkerCallingShowAlertWaitsUntilTheAlertIsClosed) {
    irvos::qt::setAlertPresenter(nullptr);  // the real message box
    std::atomic<bool> returned{false};
    std::thread worker([&returned] {
        showAlert("Could not connect to device.");
        returned = true;
    });
    // The alert runs its own event loop on this thread: it is answered from a timer there.
    QString text;
    // Starts as true so that the test fails if the timer never finds an open box.
    bool returnedWhileOpen = true;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The first ticks may come before the box is up; the timer then simply tries again.
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        // Stopped before the box is used, so that no further tick answers it a second time.
        user.stop();
        text = box->text();
        returnedWhileOpen = returned.load();
        irvos::qt::testing::saveScreenshot(*box, "config-alert-could-not-connect");
        box->buttons().front()->click();
    });
    user.start();
    // The box opens on this thread, so events must be processed until the worker returns. Joining
    // first would block both threads for good.
    EXPECT_TRUE(processEventsUntil([&returned] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(text, "Could not connect to device.");
    EXPECT_FALSE(returnedWhileOpen);
}

TEST_F(AlertsTest, AsynchronousAlertsReturnAtOnceAndEndOnlyAfterTheAlert) {
    bool completed = false;
    showAlertAsync("Profile saved", "", "OK", [&completed] { completed = true; });
    EXPECT_EQ(alerts_->count(), 0u);
    // Starts as true, so the check below also fails if the callback never runs.
    bool terminatedWhileOpen = true;
    alerts_->whileOpen([&terminatedWhileOpen](const irvos::qt::Alert&) { terminatedWhileOpen = terminationRequested(); });
    showFatalAlertAsync("Unable to set display area. Click Ok to close");
    // The log line is written on the calling thread, before the alert is shown.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Unable to set display area. Click Ok to close"});
    EXPECT_EQ(alerts_->count(), 0u);
    EXPECT_FALSE(completed);
    processPendingEvents();
    EXPECT_EQ(alertMessages(),
              (std::vector<std::string>{"Profile saved", "Unable to set display area. Click Ok to close"}));
    EXPECT_TRUE(completed);
    EXPECT_FALSE(terminatedWhileOpen);
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(quits_.load(), 1);
}

// Each of the three calls writes its log line, but they share one alert for the run, whichever
// thread or variant asks. The alert appears on the GUI thread even though the first request came
// from another one.
TEST_F(AlertsTest, TheConnectionLostAlertIsShownOncePerRun) {
    alerts_->screenshotNext("config-alert-connection-lost");
    std::thread loop([] { showConnectionLostAlertAsync(); });
    loop.join();
    showConnectionLostAlertAsync();
    showConnectionLostAlert();
    processPendingEvents();
    ASSERT_EQ(alerts_->count(), 1u);
    const auto shown = alerts_->shown()[0];
    EXPECT_EQ(shown.alert.message, "Oops. No connection found.");
    EXPECT_EQ(shown.alert.informativeText,
              "No worries, it's probably a simple fix. Contact our support and let us help you get connected.");
    EXPECT_EQ(shown.alert.buttonTitle, "Close");
    EXPECT_EQ(shown.thread, std::this_thread::get_id());
    EXPECT_EQ(log_.lines(), std::vector<std::string>(3, "Lost connection to the device"));
    EXPECT_TRUE(terminationRequested());
}

}  // namespace
}  // namespace irvos::config::testing
