/*
 * Checks that a launched application delegate turns the Escape key and the closing of the last
 * window into a termination request. The key test sends its events directly to a widget, while the
 * window test has to run the application's own event loop. The fixture supplies a temporary crash
 * folder through the environment, which must be set before the delegate launches.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "apps/config/app_delegate.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/qt_support/testing/event_wait.h"

namespace irvos::config::testing {
namespace {

// Records the keys it receives.
class KeyTarget : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

class AppDelegateTest : public AppTest {
protected:
    AppDelegateTest() {
        setenv("IRVOS_CRASH_DIR", crashes_.path().c_str(), 1);  // crash reporting starts
    }
    // The variable is removed before the member `crashes_` is destroyed, so it does not outlive
    // the folder it names.
    ~AppDelegateTest() override { unsetenv("IRVOS_CRASH_DIR"); }

    irvos::common::testing::TempFolder crashes_;
};

TEST_F(AppDelegateTest, EscapeEndsTheApplicationAndTheKeyStillReachesItsReceiver) {
    AppDelegate delegate(*qApp);
    KeyTarget target;
    target.show();
    delegate.applicationDidFinishLaunching();

    QTest::keyClick(&target, Qt::Key_A);
    EXPECT_FALSE(terminationRequested());
    QTest::keyClick(&target, Qt::Key_Escape);
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(quits_.load(), 1);
    EXPECT_EQ(target.keys, (std::vector<int>{Qt::Key_A, Qt::Key_Escape}));

    // Without this reset the earlier request would still stand and hide whether the second Escape
    // made a new one. That key still reaches the widget, as its third, but the delegate no longer
    // acts on it.
    resetTerminationForTesting();
    delegate.applicationWillTerminate();
    QTest::keyClick(&target, Qt::Key_Escape);
    EXPECT_FALSE(terminationRequested());
    EXPECT_EQ(target.keys.size(), 3u);
}

TEST_F(AppDelegateTest, ClosingTheLastWindowEndsTheApplication) {
    // Qt tells of the last window only while the application's event loop runs.
    AppDelegate delegate(*qApp);
    delegate.applicationDidFinishLaunching();
    // The fixture's action just counts, which would leave exec() running. This one counts and also
    // quits the loop.
    setQuitAction([this] {
        ++quits_;
        QCoreApplication::quit();
    });
    QWidget window;
    window.show();
    // A timer of zero fires once exec() runs, so the window closes inside the loop.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });  // only when nothing ends it
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(terminationRequested());
    EXPECT_EQ(quits_.load(), 1);
}

}  // namespace
}  // namespace irvos::config::testing
