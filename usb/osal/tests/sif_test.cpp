// The USB device service's sif: region sizes, priority levels, pools, events and threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "usb/osal/internal/sif_types.h"
#include "usb/osal/sif.h"

namespace {

// Lets a unique_ptr destroy the context at the end of a test, also when an ASSERT returns early.
struct ContextDeleter {
    void operator()(sif_context* context) const { sif_context_destroy(context); }
};
using ContextPtr = std::unique_ptr<sif_context, ContextDeleter>;

TEST(SifContext, RegionSizeIsTheRecordPlusTheSlots) {
    EXPECT_EQ(sif_region_size(1, 12, 0), 1864u);  // the message-queue module's context
    // The record takes 152 bytes, a mutex slot 80, an event slot 136 and a thread slot 72, so
    // three threads add 216. With 1 mutex and 12 events this gives 152 + 80 + 12 * 136 = 1864, the
    // size expected above.
    EXPECT_EQ(sif_region_size(1, 1, 3), 152u + 80u + 136u + 216u);
    ContextPtr context(sif_context_create(1, 12, 0, nullptr, 0));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(sif_context_get_size(context.get()), 1864u);
}

TEST(SifContext, CallerRegionMustHoldTheWholeContext) {
    alignas(8) unsigned char region[1864];
    // One byte less than the required 1864 must be refused, not answered with a smaller pool.
    EXPECT_EQ(sif_context_create(1, 12, 0, region, sizeof region - 1), nullptr);
    sif_context* context = sif_context_create(1, 12, 0, region, sizeof region);
    ASSERT_NE(context, nullptr);
    // Shows that the slots laid out in the caller's memory can be used, not just that the context
    // was accepted.
    EXPECT_NE(sif_event_create(context, 1), nullptr);
    sif_context_destroy(context);  // does not free the caller's region
}

TEST(SifContext, PriorityLevelsSpreadTheFifoRangeOverSevenSteps) {
    int32_t levels[irvos::osal::kPriorityLevels];
    irvos::osal::compute_priority_levels(15, 47, levels);
    // Both ends of the range are levels themselves. The gaps are 5, 6, 5, 6, 5 and 5, which add up
    // to 47 - 15 = 32.
    EXPECT_EQ(std::vector<int32_t>(levels, levels + 7), (std::vector<int32_t>{15, 20, 26, 31, 37, 42, 47}));
}

TEST(SifMutex, PoolRefusesMoreThanItsSlotsUntilOneIsDestroyed) {
    ContextPtr context(sif_context_create(1, 0, 0, nullptr, 0));
    sif_mutex* first = sif_mutex_create(context.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sif_mutex_get_context(first), context.get());
    // The context was made with a single mutex slot, which the first mutex holds.
    EXPECT_EQ(sif_mutex_create(context.get()), nullptr);
    sif_mutex_lock(first);
    sif_mutex_unlock(first);
    sif_mutex_destroy(first);
    // Succeeds only because destroying the first mutex gave its slot back.
    EXPECT_NE(sif_mutex_create(context.get()), nullptr);
}

TEST(SifEvent, ThresholdZeroIsRefused) {
    ContextPtr context(sif_context_create(0, 2, 0, nullptr, 0));
    EXPECT_EQ(sif_event_create(context.get(), 0), nullptr);
    EXPECT_EQ(sif_event_create(context.get(), -1), nullptr);
    // The pool has two slots and both refusals came first; a threshold of 1 is the smallest
    // accepted.
    EXPECT_NE(sif_event_create(context.get(), 1), nullptr);
}

TEST(SifEvent, TimedWaitWithoutSignalTimesOut) {
    ContextPtr context(sif_context_create(0, 1, 0, nullptr, 0));
    sif_event* event = sif_event_create(context.get(), 1);
    const auto start = std::chrono::steady_clock::now();
    // The last argument is in microseconds: 100000 is the 100 ms checked below. A timeout returns
    // -1.
    EXPECT_EQ(sif_simp_event_timedwait(event, 1, 100000), -1);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(SifEvent, ReleasesTheWaiterWhenTheCountReachesTheThreshold) {
    ContextPtr context(sif_context_create(0, 1, 1, nullptr, 0));
    sif_event* event = sif_event_create(context.get(), 2);
    // Starts at 1, which is neither the 0 of a released wait nor the -1 of a timeout, so a thread
    // that never stored its result is noticed.
    std::atomic<int> result{1};
    // Lives on the test's stack and is used by the waiter through a pointer, so the thread must be
    // joined before the test returns.
    struct Arguments {
        sif_event* event;
        std::atomic<int>* result;
    } arguments{event, &result};
    sif_thread* waiter = sif_thread_create(
        context.get(),
        [](sif_thread*, const char*, void* user) {
            auto* a = static_cast<Arguments*>(user);
            // The limit of 60 seconds turns a missing release into a failed check instead of a
            // test that hangs.
            a->result->store(sif_simp_event_timedwait(a->event, 0, 60'000'000));
        },
        nullptr, "waiter", &arguments);
    ASSERT_NE(waiter, nullptr);
    // Either signal may come before the waiter has reached its wait, so the event has to keep its
    // count until then. The second one reaches the threshold of 2.
    sif_simp_event_signal(event);
    sif_simp_event_signal(event);
    sif_thread_join(waiter);
    EXPECT_EQ(result.load(), 0);
}

// Holds one thread until its event is signalled and records what that thread saw of its signal
// mask. It must outlive the thread, which gets a plain pointer to it.
struct Gate {
    sif_event* event;
    std::atomic<int> sigterm_blocked{0};
};

void wait_at_gate(sif_thread*, const char*, void* user) {
    auto* gate = static_cast<Gate*>(user);
    sigset_t mask;
    // With a null new set the call changes nothing and only reads the thread's current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    if (sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGQUIT) == 1) {
        // Counted before the wait, so the value is final once the thread has been joined. It goes
        // up only if all three termination signals are blocked.
        gate->sigterm_blocked.fetch_add(1);
    }
    sif_simp_event_wait(gate->event, 0);
}

TEST(SifThread, AFourthThreadIsRefusedUntilOneOfThreeIsJoined) {
    // Four event slots but three thread slots, so the refusal below can only come from the thread
    // pool.
    ContextPtr context(sif_context_create(0, 4, 3, nullptr, 0));
    Gate gates[4];  // one event per thread, so each signal releases the thread it is meant for
    for (Gate& gate : gates) {
        gate.event = sif_event_create(context.get(), 1);
    }
    sif_thread* threads[3];
    for (int i = 0; i < 3; ++i) {
        // The temporary string with the name is gone after this statement, yet the thread is
        // looked up by name later, so the service has to keep its own copy.
        threads[i] = sif_thread_create(context.get(), wait_at_gate, nullptr, ("worker" + std::to_string(i)).c_str(),
                                       &gates[i]);
        ASSERT_NE(threads[i], nullptr);
    }
    // A refused thread must not run its function either: gates[3] has to end with a count of
    // exactly 1, from the later thread that does start.
    EXPECT_EQ(sif_thread_create(context.get(), wait_at_gate, nullptr, "fourth", &gates[3]), nullptr);
    EXPECT_EQ(sif_thread_get(context.get(), "worker1"), threads[1]);
    sif_simp_event_signal(gates[1].event);
    // The join is what frees the slot for the fourth thread; the signal before it only lets the
    // thread finish.
    sif_thread_join(threads[1]);
    sif_thread* fourth = sif_thread_create(context.get(), wait_at_gate, nullptr, "fourth", &gates[3]);
    ASSERT_NE(fourth, nullptr);
    for (int i : {0, 2, 3}) {
        sif_simp_event_signal(gates[i].event);
        // Index 1 was joined above. Index 3 has no entry in threads, as its thread is held in
        // fourth.
        sif_thread_join(i == 3 ? fourth : threads[i]);
    }
    for (const Gate& gate : gates) {
        EXPECT_EQ(gate.sigterm_blocked.load(), 1);  // termination signals stay with the main thread
    }
}

TEST(SifThread, LongNamesAreCutTo31Characters) {
    ContextPtr context(sif_context_create(0, 1, 1, nullptr, 0));
    Gate gate{sif_event_create(context.get(), 1)};
    const std::string name(40, 'n');
    sif_thread* thread = sif_thread_create(context.get(), wait_at_gate, nullptr, name.c_str(), &gate);
    ASSERT_NE(thread, nullptr);
    // The 40-character name is stored as its first 31 characters and found under exactly those.
    // The lookup does not cut its argument, so the full name finds nothing.
    EXPECT_EQ(sif_thread_get(context.get(), name.substr(0, 31).c_str()), thread);
    EXPECT_EQ(sif_thread_get(context.get(), name.c_str()), nullptr);
    sif_simp_event_signal(gate.event);
    sif_thread_join(thread);
}

TEST(SifThread, InvalidAttributesAreRefused) {
    ContextPtr context(sif_context_create(0, 1, 1, nullptr, 0));
    Gate gate{sif_event_create(context.get(), 1)};
    const uint32_t cpus = sif_get_cpu_count(context.get());
    struct Case {
        const char* what;
        sif_thread_attributes attributes;
    };
    // The second attribute is the priority level and the third the CPU mask. Levels run from 0 to
    // 6, so 7 is the first one out of range, and a mask of 0 leaves no processor to run on.
    std::vector<Case> cases{{"priority level 7", {0, 7, 0xFFFFFFFFu, 0}}, {"CPU mask 0", {0, 5, 0, 0}}};
    // The mask has 32 bits, so from 32 processors on no bit lies beyond the last one, and shifting
    // by 32 would be undefined. With 8 processors the mask is 0x100.
    if (cpus < 32) {
        cases.push_back({"only a processor beyond the last", {0, 5, 1u << cpus, 0}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sif_thread_create(context.get(), wait_at_gate, &c.attributes, "t", &gate), nullptr);
    }
    // A full mask is accepted although it may name processors that do not exist. The context has
    // one thread slot, so this also shows that the refusals above did not use it up.
    const sif_thread_attributes read_thread{0, 5, 0xFFFFFFFFu, 0};
    sif_thread* thread = sif_thread_create(context.get(), wait_at_gate, &read_thread, "read_thread", &gate);
    ASSERT_NE(thread, nullptr);
    sif_simp_event_signal(gate.event);
    sif_thread_join(thread);
}

TEST(SifClock, TimestampsAreMonotonicAndDatesAreCalendarTime) {
    const uint64_t first = sif_get_timestamp_us(nullptr);
    sif_msleep(2);
    // A sleep of 2 ms must move the timestamp on by at least 2000 microseconds; more is fine.
    EXPECT_GE(sif_get_timestamp_us(nullptr), first + 2000);
    EXPECT_GT(sif_get_date_us(), 1'600'000'000ull * 1'000'000ull);  // after 2020
    unsigned char bytes[16] = {};
    EXPECT_EQ(sif_get_random_data(nullptr, bytes, sizeof bytes), 0);
}

}  // namespace
