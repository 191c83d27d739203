#include "apps/qt_support/testing/event_wait.h"

#include <QCoreApplication>
#include <QTest>

namespace irvos::qt::testing {

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    // Handles events, then naps 10 ms, until done; other threads' work arrives as events.
    return QTest::qWaitFor([&done] { return done(); }, static_cast<int>(patience.count()));
}

void processPendingEvents() {
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace irvos::qt::testing
