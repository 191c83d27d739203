// The socket server's output queues over real socket pairs: a client that reads late gets every
// byte in order, from one sender or several at once; one that falls further behind than the bound
// is dropped, and the others get everything meanwhile.
#include "vys/src/sock_srv/output_queues.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vys/src/engine_log/tests/recording_log.h"

namespace irvos::vys {
namespace {

using testing::RecordingLog;

constexpr size_t kFrame = 1024;

// One end of a socket pair for the queue, the other for the test's reader.
struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~Pair() {
        for (int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    int server() const { return ends[0]; }
    // Reads exactly `size` bytes (waiting up to 30 s for each piece); fewer when the end came.
    std::string read(size_t size) const {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < size) {
            pollfd ready{ends[1], POLLIN, 0};
            if (::poll(&ready, 1, 30'000) <= 0) break;
            const ssize_t got = ::recv(ends[1], buffer, std::min(sizeof buffer, size - bytes.size()), 0);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }
    int ends[2] = {-1, -1};
};

// A frame of kFrame bytes: the sender's tag and the frame's number, then filler.
std::vector<uint8_t> frame(uint32_t sender, uint32_t number) {
    std::vector<uint8_t> bytes(kFrame, static_cast<uint8_t>(number));
    std::memcpy(bytes.data(), &sender, 4);
    std::memcpy(bytes.data() + 4, &number, 4);
    return bytes;
}

class OutputQueuesTest : public ::testing::Test {
protected:
    std::unique_ptr<OutputQueues> make(size_t bound) {
        auto queues = std::make_unique<OutputQueues>(bound, log.log(), [this] { ++server_wake_ups; });
        EXPECT_TRUE(queues->start());
        return queues;
    }
    RecordingLog log;
    std::atomic<int> server_wake_ups{0};
};

TEST_F(OutputQueuesTest, AClientThatReadsLateGetsEveryFrameInOrderFromSeveralSenders) {
    auto queues = make(64u << 20);
    Pair client;
    queues->open(3, client.server());
    constexpr uint32_t kSenders = 4;
    constexpr uint32_t kFrames = 2000;  // 8 MB: far more than the socket holds
    std::vector<std::thread> senders;
    std::atomic<size_t> refused{0};
    for (uint32_t sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (uint32_t n = 0; n < kFrames; ++n) {
                const std::vector<uint8_t> bytes = frame(sender, n);
                if (queues->send(3, bytes.data(), bytes.size()) != bytes.size()) ++refused;
            }
        });
    }
    for (std::thread& sender : senders) sender.join();  // nobody read yet: no sender waited
    EXPECT_EQ(refused.load(), 0u);

    const std::string all = client.read(kSenders * kFrames * kFrame);
    ASSERT_EQ(all.size(), kSenders * kFrames * kFrame);
    std::map<uint32_t, uint32_t> next;  // per sender, the number it must send next
    for (size_t at = 0; at < all.size(); at += kFrame) {
        uint32_t sender = 0;
        uint32_t number = 0;
        std::memcpy(&sender, all.data() + at, 4);
        std::memcpy(&number, all.data() + at + 4, 4);
        ASSERT_LT(sender, kSenders) << "at byte " << at;
        ASSERT_EQ(number, next[sender]++) << "sender " << sender << " at byte " << at;
        ASSERT_EQ(static_cast<uint8_t>(all[at + kFrame - 1]), static_cast<uint8_t>(number));
    }
    EXPECT_EQ(server_wake_ups.load(), 0);
    EXPECT_TRUE(queues->take_drops().empty());
}

TEST_F(OutputQueuesTest, AClientFurtherBehindThanTheBoundIsDroppedAndTheOthersGetEverything) {
    auto queues = make(64u << 10);
    Pair stalled;
    Pair reading;
    queues->open(1, stalled.server());
    queues->open(2, reading.server());
    size_t accepted = 0;
    bool dropped = false;
    for (uint32_t n = 0; n < 2000; ++n) {
        const std::vector<uint8_t> bytes = frame(0, n);
        if (!dropped) {
            const size_t sent = queues->send(1, bytes.data(), bytes.size());
            dropped = sent == 0;
            accepted += sent;
        }
        ASSERT_EQ(queues->send(2, bytes.data(), bytes.size()), bytes.size()) << n;
        ASSERT_EQ(reading.read(kFrame), std::string(bytes.begin(), bytes.end())) << n;
    }
    ASSERT_TRUE(dropped);
    // What the socket took, then the bound's worth in the queue.
    EXPECT_GT(accepted, size_t{64u << 10});
    EXPECT_EQ(queues->take_drops(), std::vector<int>{1});
    EXPECT_GE(server_wake_ups.load(), 1);
    EXPECT_EQ(queues->send(1, "x", 1), 0u) << "nothing more is taken for a dropped client";
    ASSERT_EQ(log.size(), 1u) << log.all();
    EXPECT_NE(log.all().find("\"Client 1 takes no data: "), std::string::npos) << log.all();

    // Its connection goes; the index then serves a new one.
    queues->close(1);
    Pair next;
    queues->open(1, next.server());
    EXPECT_EQ(queues->send(1, "new", 3), 3u);
    EXPECT_EQ(next.read(3), "new");
}

TEST_F(OutputQueuesTest, ClientsThatAreGoneClosedOrUnknownTakeNothing) {
    auto queues = make(64u << 10);
    {
        Pair gone;
        queues->open(0, gone.server());
        ::close(gone.ends[1]);
        gone.ends[1] = -1;
        EXPECT_EQ(queues->send(0, "x", 1), 0u);
        EXPECT_EQ(queues->take_drops(), std::vector<int>{0});
        queues->close(0);
    }
    EXPECT_EQ(queues->send(0, "x", 1), 0u);
    EXPECT_EQ(queues->send(7, "x", 1), 0u);
    EXPECT_EQ(queues->send(-1, "x", 1), 0u);
    Pair asked;
    queues->open(4, asked.server());
    queues->drop(4);
    EXPECT_EQ(queues->send(4, "x", 1), 0u);
    queues->close(4);  // closed before the server got to it: not dropped again
    EXPECT_TRUE(queues->take_drops().empty());
    EXPECT_EQ(log.size(), 0u) << log.all();
}

}  // namespace
}  // namespace irvos::vys
