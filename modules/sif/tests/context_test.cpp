/*
 * Drives the public calls of the context, mutex, random and sleep parts and checks results a
 * caller can observe. Most tests own their contexts through ContextPtr, so a context is destroyed
 * even when an assertion leaves the test early. Contexts are made either with a null region or
 * inside memory the test supplies, and in the second case that memory has to outlive the context.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "modules/sif/internal/duration.h"
#include "modules/sif/sif.h"

namespace {

// std::unique_ptr does not call its deleter for a null pointer, so holding the result of a refused
// creation is harmless.
struct ContextDeleter {
    void operator()(sif_context* context) const { sif_context_destroy(context); }
};
using ContextPtr = std::unique_ptr<sif_context, ContextDeleter>;

// Pool sizes in the order sif_context_create takes them.
struct Counts {
    int32_t mutexes;
    int32_t events;
    int32_t threads;
};

TEST(SifContext, EmptyContextHasNoPoolsButAClock) {
    ContextPtr context(sif_context_create(0, 0, 0, nullptr, 0));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(sif_mutex_create(context.get()), nullptr);
    EXPECT_EQ(sif_event_create(context.get(), 1), nullptr);
    EXPECT_EQ(sif_thread_create(context.get(), [](sif_thread*, const char*, void*) { return 0; }, nullptr,
                                "t", nullptr),
              nullptr);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The tolerance is 5e6 microseconds, or 5 seconds, since the clocks are read at slightly
    // different moments. Present-day microsecond counts are below 2^53, so the conversion to
    // double loses nothing.
    EXPECT_NEAR(static_cast<double>(sif_get_timestamp_us(context.get())), static_cast<double>(now), 5e6);
    EXPECT_NEAR(static_cast<double>(sif_get_date_us()), static_cast<double>(now), 5e6);
    EXPECT_GE(sif_get_cpu_count(context.get()), 1);
}

TEST(SifContext, RegionOfExactlyTheReportedSizeIsAcceptedAndOneByteLessRefused) {
    for (const Counts c : {Counts{0, 0, 0}, Counts{2, 0, 0}, Counts{1, 1, 0}, Counts{4, 2, 3}}) {
        SCOPED_TRACE(testing::Message() << c.mutexes << "/" << c.events << "/" << c.threads);
        ContextPtr allocated(sif_context_create(c.mutexes, c.events, c.threads, nullptr, 0));
        ASSERT_NE(allocated, nullptr);
        const size_t size = sif_context_get_size(allocated.get());
        // The division rounds down, so one element is added: with 16-byte elements, a size of 100
        // gives 6 + 1 elements, or 112 bytes. The element type also gives the region the strictest
        // fundamental alignment.
        auto region = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
        EXPECT_EQ(sif_context_create(c.mutexes, c.events, c.threads, region.get(), size - 1), nullptr);
        // Declared after the region, so the context is destroyed before its memory is released.
        ContextPtr placed(sif_context_create(c.mutexes, c.events, c.threads, region.get(), size));
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(static_cast<void*>(placed.get()), static_cast<void*>(region.get()));
        EXPECT_EQ(sif_context_get_size(placed.get()), size);
        for (int32_t i = 0; i < c.mutexes; ++i) {
            EXPECT_NE(sif_mutex_create(placed.get()), nullptr);
        }
        // With a count of 0 the loop above does not run, and this checks that an empty pool
        // refuses at once.
        EXPECT_EQ(sif_mutex_create(placed.get()), nullptr);
    }
}

// Components embed their context regions at whatever offset their layout gives them.
TEST(SifContext, ReservedRegionSizesFitTheirPoolsAtAnyAlignment) {
    struct Case {
        size_t region;
        Counts counts;
    };
    for (const Case c : {Case{SIF_CONTEXT_REGION_EMPTY, {0, 0, 0}}, Case{SIF_CONTEXT_REGION_SMALL, {2, 0, 0}},
                         Case{SIF_CONTEXT_REGION_SMALL, {1, 1, 0}}, Case{SIF_CONTEXT_REGION_MEDIUM, {4, 2, 0}}}) {
        // Offsets 0 to 7 cover every remainder an address can have modulo 8.
        for (size_t offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(testing::Message() << c.region << " at offset " << offset);
            // The 8 spare bytes keep the region inside the storage even at offset 7. The 0xAB
            // filling means that creation cannot rely on memory that is already zero.
            std::vector<unsigned char> storage(c.region + 8, 0xAB);
            ContextPtr context(sif_context_create(c.counts.mutexes, c.counts.events, c.counts.threads,
                                                  storage.data() + offset, c.region));
            ASSERT_NE(context, nullptr);
            for (int32_t i = 0; i < c.counts.events; ++i) {
                sif_event* event = sif_event_create(context.get(), 1);
                ASSERT_NE(event, nullptr);
                // Signalling first brings the count to the threshold of 1, so the wait succeeds
                // even with a timeout of 0.
                sif_simp_event_signal(event);
                EXPECT_EQ(sif_simp_event_timedwait(event, 0, 0), 0);
            }
        }
    }
}

TEST(SifContext, NegativeCountsAreRefused) {
    // One count is negative at a time, so a check missing for any of the three would show.
    EXPECT_EQ(sif_context_create(-1, 0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(sif_context_create(0, -1, 0, nullptr, 0), nullptr);
    EXPECT_EQ(sif_context_create(0, 0, -1, nullptr, 0), nullptr);
}

TEST(SifMutex, PoolHandsOutLowestFreeSlotAndRefusesWhenExhausted) {
    ContextPtr context(sif_context_create(2, 0, 0, nullptr, 0));
    sif_mutex* first = sif_mutex_create(context.get());
    sif_mutex* second = sif_mutex_create(context.get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sif_mutex_create(context.get()), nullptr);
    EXPECT_EQ(sif_mutex_get_context(first), context.get());

    sif_mutex_destroy(first);
    // The second mutex still holds its slot, so the freed one is the only slot left and the same
    // address comes back.
    EXPECT_EQ(sif_mutex_create(context.get()), first);

    ASSERT_EQ(sif_mutex_lock(first), 0);
    // The result reads the other way round from sif_mutex_lock: 0 means the mutex was not
    // obtained, 1 means it was and must be unlocked.
    EXPECT_EQ(sif_mutex_try_lock(first), 0);
    ASSERT_EQ(sif_mutex_unlock(first), 0);
    EXPECT_EQ(sif_mutex_try_lock(first), 1);
    EXPECT_EQ(sif_mutex_unlock(first), 0);
}

TEST(SifRandom, FillsTheWholeBufferAndAcceptsEmptyRequests) {
    // Starting from zeros makes a part that was never written show up in the count below.
    std::array<unsigned char, 4096> buffer{};
    ASSERT_EQ(sif_get_random_data(nullptr, buffer.data(), static_cast<int32_t>(buffer.size())), 0);
    size_t zeros = 0;
    for (unsigned char b : buffer) {
        zeros += b == 0 ? 1 : 0;
    }
    EXPECT_LT(zeros, 100u);  // about 16 expected
    // With no bytes wanted the buffer is not touched, so null is accepted.
    EXPECT_EQ(sif_get_random_data(nullptr, nullptr, 0), 0);
    EXPECT_EQ(sif_get_random_data(nullptr, nullptr, -5), 0);
}

// 4,295,000 ms is beyond what fits in 32 bits once multiplied by 1,000.
TEST(SifSleep, LongSleepsDoNotWrap) {
    // The product is 4,295,000,000, and wrapping at 2^32 would leave a sleep of only 32,704
    // microseconds.
    const timespec d = irvos::sif::sleep_duration(4'295'000u);
    EXPECT_EQ(d.tv_sec, 4'295);
    EXPECT_EQ(d.tv_nsec, 0);
    // 4,294,967,295 ms split into 4,294,967 whole seconds and 295 ms, which is 295,000,000 ns.
    const timespec m = irvos::sif::sleep_duration(UINT32_MAX);
    EXPECT_EQ(m.tv_sec, 4'294'967);
    EXPECT_EQ(m.tv_nsec, 295'000'000);
}

TEST(SifSleep, SleepsAtLeastTheGivenTime) {
    const auto start = std::chrono::steady_clock::now();
    sif_msleep(20);
    // Only the lower bound is checked, because a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
