// The firmware image push through served simulated trackers: the switch to upgrade mode and
// back with the SCP clients handed over, the DFU download with its status records, and the
// pushes that end without a download.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>

#include "usb/libc/internal/server.h"
#include "usb/libc/internal/stash.h"
#include "usb/libc/tests/served_fixture.h"

namespace irvos::libc::testing {
namespace {

constexpr uint8_t kFirmwareEndpoint = 0x04;

std::vector<uint8_t> image_of(size_t payload_size) {
    std::vector<uint8_t> image(kFwupHeaderSize + payload_size);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return image;
}

// The record a push client reads when the service gives up on its push: bStatus errUNKNOWN,
// bState dfuERROR.
const std::vector<uint8_t> kPushFailed = {0x0E, 0, 0, 0, 10, 0, 0, 0, 0, 0};
// The record a push client reads when another push or download of the tracker is under way:
// bStatus errUNKNOWN, bState dfuDNBUSY.
const std::vector<uint8_t> kPushBusy = {0x0E, 0, 0, 0, 4, 0, 0, 0, 0, 0};

// bState of each 10-byte status record.
std::vector<uint8_t> states_of(const std::vector<uint8_t>& records) {
    std::vector<uint8_t> states;
    for (size_t at = 0; at + kDfuStatusSize <= records.size(); at += kDfuStatusSize) {
        states.push_back(records[at + 4]);
    }
    return states;
}

class FirmwarePushTest : public ServedTrackerTest {
protected:
    void expect_version_answer(RawClient& scp) {
        scp.send(words({1, 0, 0, 1, 0, 0}));
        EXPECT_EQ(scp.read(28), words({1, 1, 0, 1, 0, 4, 1}));
    }

    std::vector<size_t> firmware_writes() const {
        std::vector<size_t> sizes;
        for (const auto& write : sim_->bulk_out_log()) {
            if (write.endpoint == kFirmwareEndpoint) {
                sizes.push_back(write.length);
            }
        }
        return sizes;
    }
};

TEST_F(FirmwarePushTest, AnImageGoesThroughUpgradeModeAndBackWhileScpClientsStay) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient scp_a = client(kClientScp);
    RawClient scp_b = client(kClientScp);
    expect_version_answer(scp_a);
    expect_version_answer(scp_b);

    const std::vector<uint8_t> image = image_of(2'500'000);
    RawClient push = client(kClientImagePush);
    push.send(image);
    push.end_sending();

    follow_reenumeration(irvos::testing::kSimUpgradeProduct);  // downloads before it listens
    const std::vector<uint8_t> records = push.read(4 * kDfuStatusSize, 30000);
    // After the header, after the payload, one busy poll, then dfuMANIFEST; then the end.
    EXPECT_EQ(states_of(records), (std::vector<uint8_t>{5, 5, 4, 7}));
    EXPECT_TRUE(push.closed_by_server());

    follow_reenumeration(irvos::testing::kSimNormalProduct);
    expect_version_answer(scp_a);
    expect_version_answer(scp_b);

    EXPECT_EQ(sim_->firmware_image(), image);
    // Packets of 512 bytes: each whole 1 MiB chunk goes as 256 + the rest.
    EXPECT_EQ(firmware_writes(), (std::vector<size_t>{256, 1'048'320, 256, 1'048'320, 402'848}));
    const auto switches = requests(16);
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].setup.value, 3);
    EXPECT_EQ(switches[1].setup.value, 4);
}

TEST_F(FirmwarePushTest, AHeaderOnlyImageInUpgradeModeIsDownloadedByTheSameInstance) {
    serve_tracker(irvos::testing::kSimUpgradeProduct);
    const std::vector<uint8_t> image = image_of(0);
    RawClient push = client(kClientImagePush);
    push.send(image);
    push.end_sending();
    EXPECT_EQ(states_of(push.read(4 * kDfuStatusSize)), (std::vector<uint8_t>{5, 5, 4, 7}));
    EXPECT_TRUE(push.closed_by_server());

    EXPECT_TRUE(firmware_writes().empty());
    std::vector<uint8_t> size_field;
    for (const auto& request : requests(1)) {
        if (request.setup.value == 3 && request.setup.length == 4) {
            size_field = request.data;
        }
    }
    EXPECT_EQ(size_field, words({0}));
    EXPECT_EQ(sim_->firmware_image(), image);
}

TEST_F(FirmwarePushTest, ADfuErrorEndsThePushAndClearsTheTrackersStatus) {
    serve_tracker(irvos::testing::kSimUpgradeProduct);
    sim_->set_dfu_failure(4);
    RawClient push = client(kClientImagePush);
    push.send(image_of(100));
    push.end_sending();
    EXPECT_EQ(states_of(push.read(3 * kDfuStatusSize)), (std::vector<uint8_t>{5, 5, 10}));
    EXPECT_TRUE(push.closed_by_server());
    EXPECT_TRUE(log_.contains(irvos::osal::LogStream::kSystemLog, "LPFU: got dfuERROR, status errERASE"));
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] {
        const auto seen = sim_->control_log();
        return !seen.empty() && seen.back().setup.request == 4;  // CLRSTATUS after the failed poll
    }));
    // The server serves on: a new push may start over.
    RawClient scp = client(kClientScp);
    scp.send(words({1, 0, 0, 2, 0, 0}));
    EXPECT_EQ(scp.read(32), words({1, 1, 0, 2, 0, 8, 1, 0}));
}

// Only a client that ended its sending side has pushed a whole image: one still sending when
// the server ends is closed, and the tracker stays as it is.
TEST_F(FirmwarePushTest, AnUnfinishedPushIsDroppedWhenTheServerEnds) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient push = client(kClientImagePush);
    push.send(image_of(100));
    RawClient scp = client(kClientScp);
    expect_version_answer(scp);
    stop();
    EXPECT_TRUE(push.closed_by_server());
    EXPECT_TRUE(requests(16).empty());
    fwup_stash_entry_t left = fwup_pop_stash(kName);
    EXPECT_EQ(left.image.length, 0u);
    var_buffer_clear(&left.image);
}

// A tracker that is not in upgrade mode cannot take a stashed image: the instance that finds
// one frees it and closes its client, which would otherwise wait for nothing.
TEST_F(FirmwarePushTest, AnInstanceOutsideUpgradeModeDropsAStashedImage) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    RawClient pusher = RawClient::adopt(ends[1]);
    var_buffer_t image{};
    const std::vector<uint8_t> bytes = image_of(10);
    ASSERT_EQ(var_buffer_push(&image, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(fwup_stash_data(&image, ends[0], kName), 0);

    stop();
    serve();  // the same tracker, still in its normal personality
    EXPECT_TRUE(pusher.closed_by_server());
    fwup_stash_entry_t left = fwup_pop_stash(kName);
    EXPECT_EQ(left.image.length, 0u);
}

}  // namespace
}  // namespace irvos::libc::testing

namespace irvos::libc::testing {
namespace {

// A tracker that refuses the switch to upgrade mode: the push is answered with the failure
// record and closed, the SCP clients stay with the running server, nothing stays in the stash,
// and a later push goes through.
TEST_F(FirmwarePushTest, ARefusedSwitchFailsThePushAndKeepsTheScpClients) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient scp = client(kClientScp);
    expect_version_answer(scp);
    sim_->fail_control(16, irvos::testing::Fault::kStall);

    RawClient push = client(kClientImagePush);
    push.send(image_of(100));
    push.end_sending();
    EXPECT_EQ(push.read(kDfuStatusSize), kPushFailed);
    EXPECT_TRUE(push.closed_by_server());
    expect_version_answer(scp);
    EXPECT_TRUE(log_.contains(irvos::osal::LogStream::kSystemLog,
                              "check_firmware_upgrade ERROR: the tracker refused the switch to upgrade mode"));
    fwup_stash_entry_t image = fwup_pop_stash(kName);
    EXPECT_EQ(image.image.length, 0u);
    var_buffer_clear(&image.image);
    EXPECT_STREQ(fwup_pop_scp_stash(kName).name, "");

    const std::vector<uint8_t> second = image_of(200);
    RawClient again = client(kClientImagePush);
    again.send(second);
    again.end_sending();
    follow_reenumeration(irvos::testing::kSimUpgradeProduct);
    EXPECT_EQ(states_of(again.read(4 * kDfuStatusSize)), (std::vector<uint8_t>{5, 5, 4, 7}));
    follow_reenumeration(irvos::testing::kSimNormalProduct);
    expect_version_answer(scp);
    EXPECT_EQ(sim_->firmware_image(), second);
}

// A tracker that takes the switch re-enumerates at once and may leave the bus before its
// acknowledgement gets out: the push and the SCP clients wait in the stash for the instance in
// upgrade mode, which downloads the image.
TEST_F(FirmwarePushTest, ATrackerThatLeavesBeforeAcknowledgingTheSwitchIsStillUpgraded) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient scp = client(kClientScp);
    expect_version_answer(scp);
    sim_->fail_control(16, irvos::testing::Fault::kCarryOutAndLeave);

    const std::vector<uint8_t> image = image_of(1000);
    RawClient push = client(kClientImagePush);
    push.send(image);
    push.end_sending();
    follow_reenumeration(irvos::testing::kSimUpgradeProduct);
    EXPECT_EQ(states_of(push.read(4 * kDfuStatusSize)), (std::vector<uint8_t>{5, 5, 4, 7}));
    EXPECT_TRUE(push.closed_by_server());
    follow_reenumeration(irvos::testing::kSimNormalProduct);
    expect_version_answer(scp);
    EXPECT_EQ(sim_->firmware_image(), image);
}

// On the way back as well: a tracker that leaves before acknowledging the switch to its normal
// personality still hands the SCP clients on to its next instance.
TEST_F(FirmwarePushTest, ScpClientsFollowATrackerThatLeavesBeforeAcknowledgingTheSwitchBack) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient scp = client(kClientScp);
    expect_version_answer(scp);
    sim_->fail_control(16, irvos::testing::Fault::kCarryOutAndLeave, 1, 1);  // the second switch

    RawClient push = client(kClientImagePush);
    push.send(image_of(1000));
    push.end_sending();
    follow_reenumeration(irvos::testing::kSimUpgradeProduct);
    EXPECT_EQ(states_of(push.read(4 * kDfuStatusSize)), (std::vector<uint8_t>{5, 5, 4, 7}));
    follow_reenumeration(irvos::testing::kSimNormalProduct);
    expect_version_answer(scp);
}

// The download of a tracker that leaves the bus during the payload fails: the push client
// reads the failure record instead of a bare end of its connection, and an SCP request that
// waited in the stash meanwhile is answered "not available now" at once.
TEST_F(FirmwarePushTest, ATrackerRemovedDuringThePayloadFailsThePushAndAnswersWaitingScpRequests) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient scp = client(kClientScp);
    expect_version_answer(scp);
    sim_->fail_bulk_out(irvos::testing::Fault::kRemove);

    RawClient push = client(kClientImagePush);
    push.send(image_of(1000));
    push.end_sending();
    // The image and the SCP client are parked for the instance in upgrade mode.
    ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until([] { return expire_due_entries() == 2; }));
    scp.send(words({1, 0, 0, 2, 0, 0}));
    follow_reenumeration(irvos::testing::kSimUpgradeProduct);

    std::vector<uint8_t> expected(kDfuStatusSize, 0);
    expected[4] = 5;  // the record after the header
    expected.insert(expected.end(), kPushFailed.begin(), kPushFailed.end());
    EXPECT_EQ(push.read(2 * kDfuStatusSize), expected);
    EXPECT_TRUE(push.closed_by_server());
    EXPECT_EQ(scp.read(24), words({1, 1, 0, 2, static_cast<uint32_t>(-3), 0}));
    EXPECT_TRUE(scp.closed_by_server());
}

// A tracker that never comes back after the switch: the push waits in the stash, untold, until
// the stash expires and closes it (a tracker that went away, not a failed write).
TEST_F(FirmwarePushTest, APushForATrackerThatNeverComesBackExpires) {
    static std::atomic<uint64_t> now{5'000'000'000'000u};
    set_stash_clock([] { return now.load(); });
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient scp = client(kClientScp);
    expect_version_answer(scp);
    sim_->fail_control(16, irvos::testing::Fault::kRemove);

    RawClient push = client(kClientImagePush);
    push.send(image_of(1000));
    push.end_sending();
    ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until([] { return expire_due_entries() == 2; }));
    EXPECT_TRUE(push.nothing_waiting());
    now += 61'000'000'000u;
    EXPECT_EQ(expire_due_entries(), 0);
    EXPECT_TRUE(push.read(1, 1000).empty());
    EXPECT_TRUE(push.closed_by_server());
    EXPECT_TRUE(scp.closed_by_server());
    set_stash_clock(nullptr);
}

// A push parked for the tracker's instance in upgrade mode leaves this instance about to go with
// the tracker: a second push reads the busy record at once instead of being taken in and
// dropped when the instance ends. Once the parked push has expired, a push is taken again.
TEST_F(FirmwarePushTest, APushWhileAnImageWaitsForUpgradeModeReadsTheBusyRecord) {
    static std::atomic<uint64_t> now{5'000'000'000'000u};
    set_stash_clock([] { return now.load(); });
    serve_tracker(irvos::testing::kSimNormalProduct);
    sim_->fail_control(16, irvos::testing::Fault::kRemove);  // the tracker leaves for good
    RawClient push = client(kClientImagePush);
    push.send(image_of(1000));
    push.end_sending();
    ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until([] { return image_waits_for(kName); }));

    RawClient second = client(kClientImagePush);
    EXPECT_EQ(second.read(kDfuStatusSize), kPushBusy);
    second.end_sending();
    EXPECT_TRUE(second.closed_by_server());

    now += 61'000'000'000u;
    EXPECT_EQ(expire_due_entries(), 0);
    RawClient third = client(kClientImagePush);
    third.send({1});
    RawClient scp = client(kClientScp);  // accepted after it: its answer comes after the handshake
    expect_version_answer(scp);
    EXPECT_TRUE(third.nothing_waiting());
    set_stash_clock(nullptr);
}

// A DFU 1.1 device answers GETSTATUS with 6 bytes: the client still reads whole 10-byte
// records. An answer too short to carry bState fails the download with the failure record.
TEST_F(FirmwarePushTest, ShortStatusAnswersReachTheClientAsWholeRecords) {
    struct Case {
        uint8_t length;
        std::vector<uint8_t> read;  // what the push client reads before its connection ends
    };
    // Four records (bStatus, poll time, bState, iString), each padded to 10 bytes.
    const uint8_t states[] = {5, 5, 4, 7};
    std::vector<uint8_t> padded(10 * std::size(states), 0);
    for (size_t i = 0; i < std::size(states); ++i) {
        padded[10 * i + 1] = states[i] == 4 ? 1 : 0;
        padded[10 * i + 4] = states[i];
    }
    const Case cases[] = {{6, padded}, {5, padded}, {4, kPushFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.length));
        irvos::testing::UsbTrackerSimConfig tracker = config();
        tracker.product_id = irvos::testing::kSimUpgradeProduct;
        tracker.dfu_status_length = c.length;
        plug(tracker);
        serve();
        RawClient push = client(kClientImagePush);
        push.send(image_of(100));
        push.end_sending();
        EXPECT_EQ(push.read(c.read.size()), c.read);
        EXPECT_TRUE(push.closed_by_server());
        EXPECT_TRUE(push.read(1, 100).empty());
        stop();
    }
}

// A stash with no room left cannot park the push: its client reads the failure record, as for
// any push that the service gives up on, instead of a bare end of its connection.
TEST_F(FirmwarePushTest, APushThatFindsTheStashFullReadsTheFailureRecord) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    std::vector<std::string> others;
    for (int i = 0; i < 10; ++i) {
        others.push_back("IRVOS-OTHER" + std::to_string(i));
        var_buffer_t image{};
        const std::vector<uint8_t> bytes = image_of(1);
        ASSERT_EQ(var_buffer_push(&image, bytes.data(), bytes.size()), 0);
        ASSERT_EQ(fwup_stash_data(&image, -1, others.back().c_str()), 0);
    }
    RawClient push = client(kClientImagePush);
    push.send(image_of(100));
    push.end_sending();
    EXPECT_EQ(push.read(kDfuStatusSize), kPushFailed);
    EXPECT_TRUE(push.closed_by_server());
    EXPECT_TRUE(requests(16).empty());
    for (const std::string& name : others) {
        fwup_stash_entry_t left = fwup_pop_stash(name.c_str());
        var_buffer_clear(&left.image);
    }
}

class ImageLimitTest : public FirmwarePushTest {
protected:
    void SetUp() override {
        FirmwarePushTest::SetUp();
        setenv("IRVOS_FWUP_IMAGE_MAX_BYTES", "5000", 1);
    }
    void TearDown() override {
        FirmwarePushTest::TearDown();
        unsetenv("IRVOS_FWUP_IMAGE_MAX_BYTES");
    }
};

// An image over the limit is refused as soon as it grows past it: the client reads the
// failure record, may finish sending (what it sends is dropped), and the tracker is left
// alone. An image of exactly the limit goes through.
TEST_F(ImageLimitTest, APushOverTheLimitIsRefusedWithTheFailureRecord) {
    serve_tracker(irvos::testing::kSimNormalProduct);
    RawClient push = client(kClientImagePush);
    const std::vector<uint8_t> image = image_of(5001 - kFwupHeaderSize);
    push.send(std::span(image).first(3000));
    push.send(std::span(image).subspan(3000));
    EXPECT_EQ(push.read(kDfuStatusSize), kPushFailed);
    push.send(image);  // still taken, and dropped
    push.end_sending();
    EXPECT_TRUE(push.closed_by_server());
    EXPECT_TRUE(requests(16).empty());
    EXPECT_TRUE(log_.contains(irvos::osal::LogStream::kSystemLog,
                              "collect_image ERROR: firmware image over 5000 bytes refused"));

    RawClient whole = client(kClientImagePush);
    whole.send(image_of(5000 - kFwupHeaderSize));
    whole.end_sending();
    follow_reenumeration(irvos::testing::kSimUpgradeProduct);
    EXPECT_EQ(states_of(whole.read(4 * kDfuStatusSize)), (std::vector<uint8_t>{5, 5, 4, 7}));
}

}  // namespace
}  // namespace irvos::libc::testing
