// The hand-over stash: entries keyed by device name, and their expiry 60 s after storing,
// on an injected clock, both when an entry is looked at and by the stash's timer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "usb/libc/internal/stash.h"
#include "usb/libc/libc.h"
#include "usb/libc/tests/raw_client.h"

namespace irvos::libc::testing {
namespace {

constexpr uint64_t kSecond = 1'000'000'000u;
// Nanoseconds, starting at 1000 s. Tests only add to it and never reset it, so time runs forward
// across the suite. Atomic, because the stash's timer may read it while a test moves it.
std::atomic<uint64_t> g_now{1000 * kSecond};

uint64_t fake_now() { return g_now.load(); }

class StashTest : public ::testing::Test {
protected:
    // Once for the suite: the stash is shared by its tests, which is why they use different device
    // names.
    static void SetUpTestSuite() { ASSERT_EQ(fwup_init(), 0); }
    void SetUp() override { set_stash_clock(fake_now); }
    void TearDown() override { set_stash_clock(nullptr); }

    // A connection whose stashed end the stash owns; the returned end is the client's view.
    static RawClient connection(int32_t* stashed_end) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        *stashed_end = ends[0];
        return RawClient::adopt(ends[1]);
    }

    static int32_t stash_image(const char* name, uint8_t fill, int32_t socket) {
        var_buffer_t image{};
        const std::vector<uint8_t> bytes(30, fill);
        EXPECT_EQ(var_buffer_push(&image, bytes.data(), bytes.size()), 0);
        const int32_t result = fwup_stash_data(&image, socket, name);
        // A successful store empties the caller's buffer, as the stash has taken the bytes; after
        // a failure all 30 are still the caller's. Clearing it below suits both.
        EXPECT_EQ(image.length, result == 0 ? 0u : bytes.size());
        var_buffer_clear(&image);
        return result;
    }
};

TEST_F(StashTest, AnImageIsKeptForSixtySecondsAndThenDroppedWithItsClient) {
    // One second either side of the 60 s limit.
    for (uint64_t age : {59u, 61u}) {
        SCOPED_TRACE(age);
        int32_t socket = -1;
        RawClient client = connection(&socket);
        ASSERT_EQ(stash_image("IRVOS-AGE", 1, socket), 0);
        // Only the injected clock moves, so the test does not really wait.
        g_now += age * kSecond;
        fwup_stash_entry_t entry = fwup_pop_stash("IRVOS-AGE");
        if (age < 60) {
            EXPECT_EQ(entry.image.length, 30u);
            // Taking an entry hands over the same descriptor, still open, and the test must now
            // close it.
            EXPECT_EQ(entry.client_socket, socket);
            EXPECT_TRUE(client.nothing_waiting());
            close(entry.client_socket);
        } else {
            EXPECT_EQ(entry.image.length, 0u);
            EXPECT_EQ(entry.client_socket, -1);
            // The stash closed its end when it dropped the entry; the one-second limit here is
            // real time.
            EXPECT_TRUE(client.closed_by_server(1000));
        }
        var_buffer_clear(&entry.image);
    }
}

TEST_F(StashTest, EachDeviceTakesOnlyItsOwnImage) {
    int32_t first = -1;
    int32_t second = -1;
    RawClient a = connection(&first);
    RawClient b = connection(&second);
    ASSERT_EQ(stash_image("IRVOS-A", 0xA, first), 0);
    ASSERT_EQ(stash_image("IRVOS-B", 0xB, second), 0);
    // Taken in the opposite order to storing, so a stash that ignored names and went by age would
    // fail. The fill byte shows whose image came back.
    for (const auto& [name, socket, fill] : {std::tuple{"IRVOS-B", second, 0xB}, std::tuple{"IRVOS-A", first, 0xA}}) {
        fwup_stash_entry_t entry = fwup_pop_stash(name);
        ASSERT_EQ(entry.image.length, 30u);
        EXPECT_EQ(entry.image.data[0], fill);
        EXPECT_EQ(entry.client_socket, socket);
        close(entry.client_socket);
        var_buffer_clear(&entry.image);
    }
    // Taking an entry removes it, so a second take finds nothing.
    EXPECT_EQ(fwup_pop_stash("IRVOS-A").image.length, 0u);
}

TEST_F(StashTest, ScpClientsAreHandedOverWithinSixtySecondsAndClosedAfter) {
    for (uint64_t age : {59u, 61u}) {
        SCOPED_TRACE(age);
        ilc_t context{};
        char name[] = "IRVOS-SCP";
        context.name = name;
        for (fd_pair_t& client : context.clients) {
            // Zero-initialised slots would name descriptor 0, a valid one, as their socket; unused
            // slots must hold -1, as records[0] shows below.
            fd_pair_clear(&client);
        }
        int32_t socket = -1;
        RawClient client = connection(&socket);
        // Slot 3 is used, not 0, to show that a client keeps its slot number in the stashed
        // records.
        context.clients[3] = fd_pair_t{{}, socket, -1, 6};
        const uint8_t partial[] = {1, 0, 0, 0};  // the start of a request not yet complete
        ASSERT_EQ(var_buffer_push(&context.clients[3].buffer, partial, sizeof partial), 0);
        ASSERT_EQ(fwup_stash_scp(&context), 0);
        EXPECT_EQ(context.clients[3].buffer.data, nullptr);  // moved, not shared
        g_now += age * kSecond;
        fwup_scp_stash_entry_t entry = fwup_pop_scp_stash("IRVOS-SCP");
        if (age < 60) {
            EXPECT_STREQ(entry.name, "IRVOS-SCP");
            EXPECT_EQ(entry.records[3].socket, socket);
            EXPECT_EQ(entry.records[3].type, 6);
            // The 4 bytes of the unfinished request travel with the client, so the rest can still
            // complete it after the hand-over.
            ASSERT_EQ(entry.records[3].buffer.length, sizeof partial);
            EXPECT_EQ(entry.records[0].socket, -1);
            // Socket and buffer now belong to the test, which releases both.
            close(entry.records[3].socket);
            fd_pair_clear(&entry.records[3]);
        } else {
            // An empty name is how the result says that there was no entry.
            EXPECT_STREQ(entry.name, "");
            EXPECT_TRUE(client.closed_by_server(1000));
        }
    }
}

// An entry that no store or take ever looks at again (its tracker never came back) is still
// dropped once it is due: the image's client and the SCP clients are closed.
TEST_F(StashTest, TheTimerDropsDueEntriesThatNobodyAsksFor) {
    // An image and a set of SCP clients are stored under one name, and neither is popped, so only
    // the timer can drop them.
    int32_t pushed = -1;
    RawClient push_client = connection(&pushed);
    ASSERT_EQ(stash_image("IRVOS-GONE", 1, pushed), 0);
    ilc_t context{};
    char name[] = "IRVOS-GONE";
    context.name = name;
    for (fd_pair_t& client : context.clients) {
        fd_pair_clear(&client);
    }
    int32_t asking = -1;
    RawClient scp_client = connection(&asking);
    context.clients[5] = fd_pair_t{{}, asking, -1, 6};
    ASSERT_EQ(fwup_stash_scp(&context), 0);

    g_now += 61 * kSecond;
    // The 10 s are real time, for closed_by_server() does not use the injected clock: they give
    // the timer room to run and notice that 61 s have passed on its own clock.
    EXPECT_TRUE(push_client.closed_by_server(10000));
    EXPECT_TRUE(scp_client.closed_by_server(10000));
}

}  // namespace
}  // namespace irvos::libc::testing
