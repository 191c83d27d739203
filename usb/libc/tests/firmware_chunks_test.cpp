// The payload's bulk writes: chunks of at most 1 MiB, and a chunk of whole packets split
// into half a packet and the rest.
#include <gtest/gtest.h>

#include <vector>

#include "usb/libc/internal/server.h"

namespace irvos::libc::testing {
namespace {

using usbhost::Status;

// Interface 0 of a tracker in upgrade mode with one firmware pipe; it records the writes.
class RecordingInterface final : public usbhost::Interface {
public:
    explicit RecordingInterface(uint16_t packet_size) : packet_size_(packet_size) {}
    Status endpoint_count(uint8_t* count) const override {
        *count = 1;
        return Status::kSuccess;
    }
    // The packet size given to the constructor is reported for whatever pipe is asked about, which
    // lets each case choose its own.
    Status pipe_properties(uint8_t, usbhost::PipeProperties* properties) const override {
        *properties = {0, kEndpointFirmwareOut, 2, packet_size_, 0};
        return Status::kSuccess;
    }
    // Refuses all control requests, so only bulk writes can succeed here.
    Status control(const usbhost::ControlSetup&, std::span<uint8_t>, usbhost::Timeouts, size_t*) override {
        return Status::kStall;
    }
    Status write_pipe(uint8_t pipe, std::span<const uint8_t> data, usbhost::Timeouts) override {
        // The single pipe is addressed as 1, not 0.
        EXPECT_EQ(pipe, 1);
        // Only sizes are kept; the content of the writes is not compared.
        writes.push_back(data.size());
        return Status::kSuccess;
    }
    // Ends at once as if the device had gone, so a caller never blocks here.
    usbhost::ReadLoopEnd read_loop(uint8_t, std::span<uint8_t>, const usbhost::ReadHandler&) override {
        return {Status::kNoDevice, false};
    }
    void stop_read_loop() override {}

    std::vector<size_t> writes;

private:
    uint16_t packet_size_;
};

TEST(FirmwareChunks, WritesFollowTheChunkAndPacketRules) {
    struct Case {
        uint16_t packet_size;
        uint64_t payload;
        std::vector<size_t> writes;
    };
    // 2,500,000 bytes are two chunks of 1,048,576 and a rest of 402,848. The full chunks are
    // multiples of 512 and go as 256 + 1,048,320; the rest is not and goes in one write. Likewise
    // 128 is two packets of 64 and splits into 32 + 96, while 1000 stays whole. A packet size of 0
    // turns the split off and leaves only the 1 MiB limit.
    const Case cases[] = {
        {512, 2'500'000, {256, 1'048'320, 256, 1'048'320, 402'848}},
        {64, 128, {32, 96}},
        {512, 1000, {1000}},
        {0, 2'000'000, {1'048'576, 951'424}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.packet_size << " / " << c.payload);
        RecordingInterface interface(c.packet_size);
        // The context is given a pointer to the local interface, so it is cleaned up before the
        // interface goes out of scope.
        ilc_t* context = osal_new_irvos_libc(&interface, "IRVOS-CHUNKS", kProductUpgradeMode);
        ASSERT_NE(context, nullptr);
        const std::vector<uint8_t> payload(c.payload, 0xA5);
        EXPECT_EQ(send_firmware_payload(context, payload.data(), payload.size()), 0);
        EXPECT_EQ(interface.writes, c.writes);
        osal_clean(context);
    }
}

}  // namespace
}  // namespace irvos::libc::testing
