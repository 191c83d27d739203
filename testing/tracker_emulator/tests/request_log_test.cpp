// The request log: waiting for an entry that another thread adds, and giving up in time.
#include <gtest/gtest.h>

#include <thread>

#include "testing/tracker_emulator/request_log.h"

namespace irvos::testing {
namespace {

LogEntry request(uint32_t operation) {
    LogEntry e;
    e.operation = operation;
    return e;
}

TEST(RequestLogTest, WaitForReturnsAnEntryAddedLater) {
    RequestLog log;
    log.add(request(1000));
    const uint64_t mark = log.last_sequence();
    std::thread writer([&] {
        log.add(request(1420));
        log.add(request(1000));
    });
    // The 1000 before the mark does not count.
    auto found = log.wait_for_request(1000, std::chrono::milliseconds(10000), mark);
    writer.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sequence, 3u);
    EXPECT_EQ(log.count(1000), 2u);
    EXPECT_EQ(log.requests(1420).size(), 1u);
}

TEST(RequestLogTest, WaitForGivesUpAfterItsTimeout) {
    RequestLog log;
    log.add(request(1700));
    EXPECT_FALSE(log.wait_for_request(1710, std::chrono::milliseconds(50)));
    log.clear();
    EXPECT_TRUE(log.entries().empty());
    log.add(request(1710));
    EXPECT_EQ(log.last_sequence(), 2u);  // sequence numbers go on after a clear
    EXPECT_TRUE(log.wait_for_request(1710, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace irvos::testing
