/*
 * Checks the alert box itself, its modal run, and the route from a framework alert on a worker
 * thread to the Qt presenter. The modal test needs a real box and presses its button from a timer.
 * The worker test installs a recorder instead, so no button has to be pressed and the thread of
 * presentation can be compared.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "apps/qt_support/alert_presenter.h"
#include "apps/qt_support/testing/event_wait.h"
#include "apps/qt_support/testing/recording_alert_presenter.h"
#include "apps/qt_support/testing/screenshots.h"
#include "common/alert_presenter.h"

namespace irvos::qt {
namespace {

using testing::processEventsUntil;

// Each check overwrites the pointer, so the result is what the last one saw: null if no message
// box was the active modal widget.
QMessageBox* openAlertBox() {
    QMessageBox* box = nullptr;
    processEventsUntil([&box] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr && box->isVisible();
    });
    return box;
}

TEST(AlertBoxTest, HasTheTextsAndExactlyOneButtonWithoutIcon) {
    const auto box = makeAlertBox({"Oops. No connection found.", "Contact our support.", "Close"});
    EXPECT_EQ(box->text(), "Oops. No connection found.");
    EXPECT_EQ(box->informativeText(), "Contact our support.");
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), "Close");
}

TEST(AlertBoxTest, RunsModallyUntilItsButtonIsPressed) {
    MessageBoxPresenter presenter;
    bool returned = false;
    bool openWhileWaiting = false;
    // Queued before present, which blocks this thread: the timer fires inside the box's own event
    // loop, and its click is what lets present return.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = openAlertBox();
        ASSERT_NE(box, nullptr);
        openWhileWaiting = !returned;
        EXPECT_FALSE(testing::saveScreenshot(*box, "alert-message-box").empty());
        box->buttons().front()->click();
    });
    presenter.present({"Profile already exists. Choose another profile name.", "", "OK"});
    returned = true;
    EXPECT_TRUE(openWhileWaiting);
}

TEST(FrameworkAlertsTest, AWorkerWaitsForTheAlertShownOnTheGuiThread) {
    testing::RecordedAlerts alerts;
    presentFrameworkAlertsWithQt();
    std::atomic<bool> returned{false};
    std::thread worker([&returned] {
        irvos::common::present_alert("Device no longer connected");
        returned = true;
    });
    // The worker is blocked until this thread handles the alert, so events must run before the
    // join; joining first would leave each waiting for the other.
    EXPECT_TRUE(processEventsUntil([&returned] { return returned.load(); }));
    worker.join();
    // Clears the framework's presenter so that the routing set up above does not carry over into
    // later tests.
    irvos::common::set_alert_presenter({});
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.message, "Device no longer connected");
    EXPECT_EQ(alerts->shown()[0].alert.buttonTitle, "OK");
    EXPECT_EQ(alerts->shown()[0].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace irvos::qt
