// imq: pool choice, filters that do not wake, misuse reports and timed retrieval.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <thread>

#include "usb/osal/imq.h"
#include "usb/osal/internal/imq_state.h"
#include "usb/osal/tests/log_capture.h"

namespace {

using irvos::osal::LogStream;
using irvos::osal::testing::LogCapture;

// The USB device service's pools.
constexpr imq_pool_entry kServicePools[] = {{8, 128, 0, nullptr}, {16, 1024, 0, nullptr}, {8, 2048, 0, nullptr},
                                            {4, 16384, 0, nullptr}};

// One pool as read back from the log. The start address is kept as an integer so that pool_size_of
// can compare it with message addresses by plain arithmetic.
struct PoolRange {
    uintptr_t start;
    uint32_t message_size;
    uint32_t count;
};

// Pool placement as the configuration reports it.
std::vector<PoolRange> pools_from(const std::vector<std::string>& lines) {
    std::vector<PoolRange> pools;
    for (const std::string& line : lines) {
        int index = 0;
        unsigned size = 0;
        unsigned count = 0;
        unsigned bytes = 0;
        void* address = nullptr;
        int consumed = 0;
        // %n stores how many characters were read and is not counted in the result, so five
        // matches plus a consumed length equal to the line mean that the whole line had this form.
        // Other log lines are skipped.
        if (std::sscanf(line.c_str(), "IMQ: Pool %d, msg size = %u, count = %u, pool size = %u, adr = %p\n%n", &index,
                        &size, &count, &bytes, &address, &consumed) == 5 &&
            static_cast<size_t>(consumed) == line.size()) {
            pools.push_back({reinterpret_cast<uintptr_t>(address), size, count});
        }
    }
    return pools;
}

// "Mmm dd yyyy" with the day padded by a space.
bool is_build_date(const std::string& text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Month at 0 to 2, day at 4 and 5, year at 7 to 10, with spaces at 3 and 6, which makes 11
    // characters.
    if (text.size() != 11 || text[3] != ' ' || text[6] != ' ') {
        return false;
    }
    bool month = false;
    for (const char* m : kMonths) {
        month = month || text.compare(0, 3, m) == 0;
    }
    const bool day = (text[4] == ' ' || (text[4] >= '1' && text[4] <= '3')) && std::isdigit(text[5]) != 0;
    bool year = true;
    for (size_t i = 7; i < 11; ++i) {
        year = year && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    return month && day && year;
}

uint32_t pool_size_of(const std::vector<PoolRange>& pools, const void* message) {
    const auto address = reinterpret_cast<uintptr_t>(message);
    for (const PoolRange& pool : pools) {
        // Each message takes 32 bytes more than its size, so the pool of 8 messages of 128 bytes
        // spans 8 * 160 = 1280 bytes. An address outside all the pools gives 0.
        if (address >= pool.start && address < pool.start + static_cast<uintptr_t>(pool.count) * (pool.message_size + 32)) {
            return pool.message_size;
        }
    }
    return 0;
}

struct TypedMessage {
    uint32_t type;
};

// A filter for the retrieve calls: 1 takes the message, 0 leaves it in the queue. wanted points to
// the caller's variable, which has to stay alive until the retrieval has returned.
int accept_type(void* message, void* wanted) {
    return static_cast<TypedMessage*>(message)->type == *static_cast<uint32_t*>(wanted) ? 1 : 0;
}

// Gives each test a freshly started module with the four service pools and one queue. log_
// captures the configuration output, from which SetUp learns where the pools lie, so the module
// must not have been started before.
class Imq : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(imq_init(), 0);
        ASSERT_EQ(imq_pool_config(kServicePools, 4), 0);
        pools_ = pools_from(log_.lines(LogStream::kStderr));
        ASSERT_EQ(pools_.size(), 4u);
        queue_ = imq_create_msgqueue("scp_queue", 0);
        ASSERT_GE(queue_, 0);
    }
    void TearDown() override {
        // Destroying the queue also frees messages that a test left in it. It comes before
        // imq_exit, which would otherwise warn about an unreleased queue.
        imq_destroy_msgqueue(queue_);
        EXPECT_EQ(imq_exit(), 0);
    }

    // 32 bytes fit the 128-byte pool. The message belongs to the caller until it is posted; after
    // that, whoever retrieves it must free it.
    TypedMessage* typed(uint32_t type) {
        auto* message = static_cast<TypedMessage*>(imq_alloc_msg(32));
        message->type = type;
        return message;
    }

    LogCapture log_;
    std::vector<PoolRange> pools_;
    int32_t queue_ = -1;
};

TEST_F(Imq, AllocationTakesTheSmallestPoolThatFits) {
    EXPECT_EQ(imq_get_max_alloc_size(), 16384u);
    void* scp = imq_alloc_msg(32);
    void* stop = imq_alloc_msg(4);
    void* large = imq_alloc_msg(16384);
    EXPECT_EQ(pool_size_of(pools_, scp), 128u);
    EXPECT_EQ(pool_size_of(pools_, stop), 128u);
    EXPECT_EQ(pool_size_of(pools_, large), 16384u);
    // One byte more than the largest pool holds, and a size of zero, both give null.
    EXPECT_EQ(imq_alloc_msg(16385), nullptr);
    EXPECT_EQ(imq_alloc_msg(0), nullptr);
    // With the 128-byte pool used up, the next small message comes from the next pool.
    std::vector<void*> rest;
    // scp and stop already took two of the eight small messages, so six more empty that pool and
    // the next request has to spill over.
    for (int i = 0; i < 6; ++i) {
        rest.push_back(imq_alloc_msg(32));
    }
    void* spill = imq_alloc_msg(32);
    EXPECT_EQ(pool_size_of(pools_, spill), 1024u);
    for (void* m : rest) {
        EXPECT_EQ(imq_free_msg(m), 0);
    }
    for (void* m : {scp, stop, large, spill}) {
        EXPECT_EQ(imq_free_msg(m), 0);
    }
}

TEST_F(Imq, AFilterThatRefusesAMessageDoesNotWakeTheRetriever) {
    std::atomic<TypedMessage*> got{nullptr};
    uint32_t wanted = 2;
    std::thread retriever([&] { got.store(static_cast<TypedMessage*>(imq_retr_msg(queue_, accept_type, &wanted))); });
    // Give the retriever time to wait, so the post asks its filter (the outcome is the same
    // when it has not started waiting yet: type 1 is never handed to it).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The first argument is the sender's id. It travels with the message and is read back below,
    // which tells the messages from 7 and 8 apart.
    ASSERT_EQ(imq_post_msg(7, queue_, typed(1)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got.load(), nullptr);
    ASSERT_EQ(imq_post_msg(8, queue_, typed(2)), 0);
    retriever.join();
    ASSERT_NE(got.load(), nullptr);
    EXPECT_EQ(got.load()->type, 2u);
    EXPECT_EQ(imq_get_sender_id(got.load()), 8);
    EXPECT_EQ(imq_free_msg(got.load()), 0);
    // The refused message is still queued, first in line.
    auto* left = static_cast<TypedMessage*>(imq_timedretr_msg(queue_, nullptr, nullptr, 1'000'000));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->type, 1u);
    EXPECT_EQ(imq_get_sender_id(left), 7);
    EXPECT_EQ(imq_free_msg(left), 0);
}

TEST_F(Imq, AWakeUpWithoutAnAcceptableMessageWaitsAgain) {
    std::atomic<TypedMessage*> got{nullptr};
    std::atomic<bool> returned{false};
    uint32_t wanted = 2;
    std::thread retriever([&] {
        got.store(static_cast<TypedMessage*>(imq_retr_msg(queue_, accept_type, &wanted)));
        returned.store(true);
    });
    // Wake the retriever's event with nothing queued, as a stray signal would, and then with
    // only a refused message queued.
    sif_event* event = irvos::osal::imq::state().queues[queue_ & 0xFF].event;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sif_simp_event_signal(event);
    TypedMessage* refused = typed(1);
    ASSERT_EQ(imq_post_msg(1, queue_, refused), 0);
    // The post before this does not signal, since the filter refuses type 1, so the wake-up has to
    // be forced.
    sif_simp_event_signal(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Two wake-ups have passed and the retriever still has not returned: it checks the queue again
    // after waking and goes back to waiting. The refused message stays queued until TearDown
    // destroys the queue.
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(imq_post_msg(2, queue_, typed(2)), 0);
    retriever.join();
    ASSERT_NE(got.load(), nullptr);
    EXPECT_EQ(got.load()->type, 2u);
    EXPECT_TRUE(log_.lines(LogStream::kStdout).empty());  // no "woke up with NULL msg"
    EXPECT_EQ(imq_free_msg(got.load()), 0);
}

TEST_F(Imq, MisuseIsReportedWithItsLineAndAFailure) {
    void* message = imq_alloc_msg(32);
    ASSERT_EQ(imq_free_msg(message), 0);
    // The state of a freed message can still be read because its memory stays part of the pool,
    // which is how a second free or a post is recognised and refused.
    EXPECT_EQ(imq_free_msg(message), -1);
    EXPECT_TRUE(log_.contains(LogStream::kStderr, "IMQ: Trying to free a message that already is free!\n"));
    EXPECT_EQ(imq_post_msg(1, queue_, message), -1);
    EXPECT_TRUE(log_.contains(LogStream::kStderr, "IMQ: Trying to post a message from 1 to " +
                                                      std::to_string(queue_) + " that is freed!\n"));

    TypedMessage* queued = typed(3);
    ASSERT_EQ(imq_post_msg(1, queue_, queued), 0);
    EXPECT_EQ(imq_free_msg(queued), -1);
    EXPECT_TRUE(log_.contains(LogStream::kStderr, "IMQ: Trying to free a message that is queued!\n"));
    // A message can be in a queue just once. The refused free and post leave it queued, and
    // TearDown releases it with the queue.
    EXPECT_EQ(imq_post_msg(1, queue_, queued), -1);
}

TEST_F(Imq, ADestroyedQueuesIdIsRefusedAfterTheSlotGotANewQueue) {
    const int32_t old_id = imq_create_msgqueue("short-lived", 0);
    ASSERT_GE(old_id, 0);
    TypedMessage* leftover = typed(5);
    ASSERT_EQ(imq_post_msg(0, old_id, leftover), 0);
    ASSERT_EQ(imq_destroy_msgqueue(old_id), 0);
    char freeing[128];
    // The destroy frees what is still queued and logs each message with the queue name and its
    // address, so the expected line has to be built from leftover.
    std::snprintf(freeing, sizeof freeing, "IMQ: Freeing one queued message for '%s', %p\n", "short-lived",
                  static_cast<void*>(leftover));
    EXPECT_TRUE(log_.contains(LogStream::kStderr, freeing));

    const int32_t new_id = imq_create_msgqueue("successor", 0);
    // The slot is the same, but the ids differ above the low byte. That difference lets a stale id
    // be told from the id of the queue now in the slot.
    ASSERT_EQ(new_id & 0xFF, old_id & 0xFF);
    ASSERT_NE(new_id, old_id);
    EXPECT_EQ(imq_get_queue_id("successor"), new_id);
    TypedMessage* message = typed(6);
    // A refused post does not take the message over, so the test still owns it and frees it below.
    EXPECT_EQ(imq_post_msg(0, old_id, message), -1);
    EXPECT_TRUE(log_.contains(LogStream::kStderr, "IMQ: Trying to post a message to an invalid qid: " +
                                                      std::to_string(old_id) + ", expected " +
                                                      std::to_string(new_id) + "\n"));
    EXPECT_EQ(imq_destroy_msgqueue(old_id), -1);
    EXPECT_TRUE(log_.contains(LogStream::kStderr, "IMQ: Bad qid passed to imq_destroy_msgqueue()\n"));
    EXPECT_EQ(imq_free_msg(message), 0);
    EXPECT_EQ(imq_destroy_msgqueue(new_id), 0);
}

TEST_F(Imq, TimedRetrieveGivesUpAtItsDeadline) {
    const auto start = std::chrono::steady_clock::now();
    // The timeout is in microseconds: 200'000 are the 200 ms compared below. There is no upper
    // bound in the test, as a busy machine may wake the thread later.
    EXPECT_EQ(imq_timedretr_msg(queue_, nullptr, nullptr, 200'000), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(Imq, TimedRetrieveTakesAMessagePostedWhileItWaits) {
    uint32_t wanted = 2;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        imq_post_msg(4, queue_, typed(2));
    });
    // The 30 seconds are just a limit for a failing run; the call returns once the poster's
    // message arrives after about 20 ms.
    auto* got = static_cast<TypedMessage*>(imq_timedretr_msg(queue_, accept_type, &wanted, 30'000'000));
    poster.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, 2u);
    EXPECT_EQ(imq_free_msg(got), 0);
}

TEST_F(Imq, APostToAFullQueueWaitsForRoom) {
    // A limit of one message, so the first post fills the queue and the second has to wait.
    const int32_t bounded = imq_create_msgqueue("bounded", 1);
    ASSERT_EQ(imq_post_msg(0, bounded, typed(1)), 0);
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        imq_post_msg(0, bounded, typed(2));
        posted.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(posted.load());
    // With a null filter the first message is taken, which makes the room the poster waits for.
    // Joining before this line would hang, because the second post could not finish.
    void* first = imq_retr_msg(bounded, nullptr, nullptr);
    poster.join();
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(imq_free_msg(first), 0);
    EXPECT_EQ(imq_destroy_msgqueue(bounded), 0);  // frees the second one
}

TEST(ImqPools, ACallerBufferOf1000BytesHoldsSevenMessagesOf100Bytes) {
    LogCapture log;
    ASSERT_EQ(imq_init(), 0);
    alignas(8) unsigned char buffer[1000];
    // A count of 0 with a caller's buffer lets the module work out the count: 100 is rounded up to
    // 104, plus 32 makes 136 per message, and 1000 / 136 gives 7, which use 952 bytes.
    const imq_pool_entry pool{0, 100, sizeof buffer, buffer};
    ASSERT_EQ(imq_pool_config(&pool, 1), 0);
    const auto pools = pools_from(log.lines(LogStream::kStderr));
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].count, 7u);
    EXPECT_EQ(pools[0].message_size, 104u);
    std::vector<void*> messages;
    for (int i = 0; i < 7; ++i) {
        void* m = imq_alloc_msg(100);
        ASSERT_NE(m, nullptr);
        EXPECT_GE(static_cast<unsigned char*>(m), buffer);
        // The 104 message bytes and the 8 bytes after them must still lie inside the buffer, for
        // the seventh message too.
        EXPECT_LE(static_cast<unsigned char*>(m) + 104 + 8, buffer + sizeof buffer);
        messages.push_back(m);
    }
    for (void* m : messages) {
        EXPECT_EQ(imq_free_msg(m), 0);
    }
    EXPECT_EQ(imq_exit(), 0);
}

TEST(ImqModule, StartsOnceAndReportsItsBuildDate) {
    LogCapture log;
    // Exit without a start fails, and so does a second start. The refused start leaves the running
    // module usable, as the queue creation below shows.
    EXPECT_EQ(imq_exit(), -1);
    ASSERT_EQ(imq_init(), 0);
    EXPECT_EQ(imq_init(), -1);
    // The size is compared exactly, so a change to what the context holds also changes this line.
    EXPECT_TRUE(log.contains(LogStream::kStderr, "IMQ: Creating sif context of size 1864 bytes\n"));
    EXPECT_TRUE(is_build_date(imq_get_version())) << imq_get_version();
    ASSERT_GE(imq_create_msgqueue("forgotten", 0), 0);
    // The queue was not destroyed first; imq_exit does it, names it in a warning and still reports
    // success.
    EXPECT_EQ(imq_exit(), 0);
    EXPECT_TRUE(log.contains(LogStream::kStderr, "IMQ: Warning, destroying unreleased queue 'forgotten'!\n"));
}

}  // namespace
