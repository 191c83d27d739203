/*
 * Test waits that keep the event loop running while they check a condition or a file.
 */
#include "apps/qt_support/testing/event_wait.h"

#include <QCoreApplication>
#include <QTest>

#include <fstream>

namespace irvos::qt::testing {

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    // Handles events, then naps 10 ms, until done; other threads' work arrives as events.
    return QTest::qWaitFor([&done] { return done(); }, static_cast<int>(patience.count()));
}

std::vector<std::string> linesOnceThereAre(const std::filesystem::path& file, std::size_t count) {
    std::vector<std::string> lines;
    processEventsUntil([&] {
        // Each check reads the file from its start, so lines kept from the last check would count
        // twice. A file that cannot be opened yet counts as no lines.
        lines.clear();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= count;
    });
    return lines;
}

void processPendingEvents() {
    // The fixed number of rounds ends the loop even when events keep posting new ones.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace irvos::qt::testing
