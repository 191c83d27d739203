// VeyraApi: creation, listing the trackers, the clock, and its default log sink.
#include <gtest/gtest.h>

#include <syslog.h>

#include <mutex>
#include <string>
#include <vector>

#include "kit/internal/system_log.h"
#include "kit/tests/kit_fixture.h"
#include "modules/discovery/tests/log_lines.h"

namespace irvos::testing {
namespace {

// Lines of the system log and of a log callback, of any thread.
struct Lines {
    // Guards `lines`, which library threads may append to while the test thread reads. The tests
    // go through add, all and clear and never touch the vector directly.
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
    void add(int level, std::string text) {
        std::lock_guard lock(mutex);
        lines.emplace_back(level, std::move(text));
    }
    // Returns a copy, so a test can walk the lines without the lock while more arrive.
    std::vector<std::pair<int, std::string>> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
};
// These are globals because the sink and the log callback are lambdas without captures, passed as
// plain functions, with no context that could lead them to a test object.
Lines g_system_log;
Lines g_callback_log;

class VeyraApiTest : public KitTest {
protected:
    void SetUp() override {
        // Each test starts with empty logs, also when the whole program runs its tests in turn.
        g_system_log.clear();
        g_callback_log.clear();
        kit::internal::set_system_log_sink([](int priority, const std::string& line) { g_system_log.add(priority, line); });
    }
    void TearDown() override {
        // The base class goes first: it waits for the device to end and drops the API object, and
        // lines logged meanwhile must still find the sink. The other order would send them to the
        // real system log.
        KitTest::TearDown();
        kit::internal::set_system_log_sink(nullptr);
    }
};

TEST_F(VeyraApiTest, WithoutTrackersTheListIsEmpty) {
    api_ = VeyraApi::create();
    EXPECT_TRUE(api_->listDevices().empty());
}

TEST_F(VeyraApiTest, ListsTheTrackersOfThisComputer) {
    start_emulator();
    api_ = VeyraApi::create();
    const std::set<std::string> urls = api_->listDevices();
    EXPECT_EQ(urls, std::set<std::string>{emulator_->itp_url()});
}

TEST_F(VeyraApiTest, ReadsTheSystemClock) {
    api_ = VeyraApi::create();
    const int64_t before =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const int64_t clock = api_->getSystemClock();
    // Also pins down the unit: a clock in milliseconds would read about a thousand times less than
    // `before` and fail. The bound below is 60 seconds in microseconds, wide enough for a slow
    // computer.
    EXPECT_GE(clock, before);
    EXPECT_LT(clock - before, 60'000'000);
}

TEST_F(VeyraApiTest, WithoutALogCallbackOnlyErrorLinesReachTheSystemLog) {
    api_ = VeyraApi::create();
    int64_t* no_place = nullptr;
    ASSERT_EQ(irvos_system_clock(api_->context(), no_place), IRVOS_ERROR_INVALID_PARAMETER);  // an error line
    // Lower layers' lines arrive at debug level: a device that cannot connect logs some.
    EXPECT_THROW(VeyraDevice::create(api_, "irvos-itp://IRVOS-NOBODY-HERE"), VeyraError);
    const auto lines = g_system_log.all();
    ASSERT_FALSE(lines.empty());
    for (const auto& [priority, line] : lines) {
        EXPECT_EQ(priority, LOG_ERR);
        EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
    }
    // The clock call was made before the device attempt, so its line is at the front. Removing the
    // line number keeps the expected text valid when the library's source moves.
    EXPECT_EQ(without_line_number(lines.front().second),
              R"(Error: irvos(N): error "IRVOS_ERROR_INVALID_PARAMETER" (00000008) in function "irvos_system_clock")");
}

TEST_F(VeyraApiTest, ALogCallbackReceivesEveryLineWithANullContext) {
    api_ = VeyraApi::create([](void* context, irvos_log_level_t level, const char* text) {
        EXPECT_EQ(context, nullptr);
        g_callback_log.add(level, text);
    });
    EXPECT_THROW(VeyraDevice::create(api_, "irvos-itp://IRVOS-NOBODY-HERE"), VeyraError);
    const auto lines = g_callback_log.all();
    // Debug and error lines must both occur, which shows that a callback is not limited to errors
    // as the default sink is.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.first == IRVOS_LOG_LEVEL_DEBUG; }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.first == IRVOS_LOG_LEVEL_ERROR; }));
    // A callback takes the place of the default sink, so even the error lines stay out of the
    // system log.
    EXPECT_TRUE(g_system_log.all().empty());
}

}  // namespace
}  // namespace irvos::testing
