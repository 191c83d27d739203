// The debounced trigger: the action runs only on its queue, not before the delay after the
// trigger was made, at once after a quiet spell, and once more after a burst.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/dispatch_utils.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;
constexpr std::int64_t kDelayMs = 1000;
constexpr auto kDelay = std::chrono::milliseconds(kDelayMs);

// A trigger on the main queue whose runs are recorded (main thread only).
struct Recorder {
    std::vector<Clock::time_point> runs;
    Clock::time_point made = Clock::now();
    std::function<void()> trigger = DispatchUtils::debounce(kDelayMs, irvos::dispatch::main_queue(), [this] {
        EXPECT_TRUE(irvos::dispatch::is_main_thread());
        runs.push_back(Clock::now());
    });

    bool ran(size_t count) {
        return irvos::dispatch::run_main_loop_until([&] { return runs.size() >= count; }, Clock::now() + kPatience);
    }
    void settle(std::chrono::milliseconds quiet) { irvos::dispatch::run_main_loop_until(Clock::now() + quiet); }
};

TEST(Debounce, AnEarlyTriggerRunsOneDelayAfterTheTriggerWasMadeNotAfterItself) {
    Recorder recorder;
    recorder.settle(kDelay / 2);
    const Clock::time_point triggered = Clock::now();
    recorder.trigger();
    ASSERT_TRUE(recorder.ran(1));
    EXPECT_GE(recorder.runs[0] - recorder.made, kDelay);
    EXPECT_LT(recorder.runs[0] - triggered, kDelay);
}

TEST(Debounce, AfterAQuietSpellATriggerRunsAtOnceAndABurstGivesExactlyOneMoreRun) {
    Recorder recorder;
    recorder.settle(kDelay + 200ms);
    const Clock::time_point triggered = Clock::now();
    recorder.trigger();
    ASSERT_TRUE(recorder.ran(1));
    EXPECT_LT(recorder.runs[0] - triggered, kDelay / 2);

    // Nine more from another thread within a few hundred milliseconds of that run.
    std::thread burst([&] {
        for (int i = 0; i < 9; ++i) {
            recorder.trigger();
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool second = recorder.ran(2);
    burst.join();
    ASSERT_TRUE(second);
    recorder.settle(kDelay + 300ms);
    ASSERT_EQ(recorder.runs.size(), 2u);
    EXPECT_GE(recorder.runs[1] - recorder.runs[0], kDelay);
}

TEST(Debounce, WithoutDelayEveryTriggerRunsOnceOnItsOwnQueue) {
    const irvos::dispatch::Queue queue = irvos::dispatch::make_serial_queue("com.irvos.test.debounce");
    std::atomic<int> runs{0};
    std::atomic<bool> elsewhere{false};
    const auto trigger = DispatchUtils::debounce(0, queue, [&] {
        elsewhere = elsewhere || !queue.is_current();
        ++runs;
    });
    for (int i = 0; i < 5; ++i) {
        trigger();
    }
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (runs < 5 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    queue.sync([] {});
    EXPECT_EQ(runs, 5);
    EXPECT_FALSE(elsewhere);
}

}  // namespace
