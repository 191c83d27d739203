// The emulator behind the simulated USB tracker: itp requests in channel records, answers back
// as IN records on their channel, stream rows as one record for every subscribed channel, and
// time synchronisation over the vendor request from the emulator's clock.
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/usbhost/simulated_wire.h"
#include "platform/usbhost/usbhost.h"
#include "testing/tracker_emulator/tests/emulator_fixture.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"

namespace irvos::testing::emulator_test {
namespace {

namespace wire = usbhost::wire;
using usbhost::Status;

// Joins an emulator without sockets, a simulated USB device that passes channel traffic to it
// through usb_peer(), and a host that opens this device. Tests open a channel with a control
// request, then write request records to pipe 1. A reader thread gathers whatever arrives on pipe
// 2 in in_, and next_record() cuts whole records out of it; both sides take mutex_. Teardown ends
// the reader before the interface, the device and the simulator go, in that order.
constexpr usbhost::Timeouts kTimeouts{5000, 5500};

// One IN record: the channel mask and the bytes.
struct Record {
    // Bit n stands for channel n, so one record can address several: channels 1 and 3 give 2 + 8 =
    // 10.
    uint32_t mask = 0;
    Bytes bytes;
};

class UsbChannelTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        TrackerEmulatorConfig config;
        config.unix_socket = false;
        config.clock_offset_us = 7'000'000'000;
        start(config);
        UsbTrackerSimConfig sim_config;
        // The simulator and the host side below are given the same folder, which is how the host
        // finds this device.
        sim_config.folder = run_dir_;
        sim_ = std::make_unique<UsbTrackerSim>(sim_config, emulator_->usb_peer());
        // Gives the simulator the emulator's clock; the time synchronisation test compares its
        // answer with that clock and relies on the 7,000 s offset being in both.
        sim_->set_clock(emulator_->clock_source());
        ASSERT_TRUE(sim_->plug());
        host_ = usbhost::create_simulated_host(run_dir_);
        std::vector<usbhost::DeviceInfo> devices;
        ASSERT_EQ(host_->list(kSimVendorId, &devices), Status::kSuccess);
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_EQ(host_->open(devices[0], &device_), Status::kSuccess);
        ASSERT_EQ(device_->open_interface0(&interface_), Status::kSuccess);
        reader_ = std::thread([this] {
            // The buffer belongs to the thread's own function and so lives exactly as long as the
            // read loop that fills it.
            std::vector<uint8_t> buffer(262144);
            interface_->read_loop(2, buffer, [&](Status status, size_t bytes) {
                if (status == Status::kSuccess) {
                    std::lock_guard lock(mutex_);
                    in_.insert(in_.end(), buffer.begin(), buffer.begin() + static_cast<long>(bytes));
                }
                // Returning true keeps the loop going even after a failed read; stop_read_loop()
                // in TearDown() is what ends it.
                return true;
            });
        });
    }
    void TearDown() override {
        // GoogleTest calls TearDown() even when an assertion ended SetUp() early, so the interface
        // and the thread may not exist yet.
        if (interface_) {
            interface_->stop_read_loop();
        }
        if (reader_.joinable()) {
            // The thread uses interface_, in_ and mutex_, so it must be finished before they go;
            // destroying a std::thread that is still joinable would end the whole program.
            reader_.join();
        }
        interface_.reset();
        device_.reset();
        sim_.reset();
        EmulatorTest::TearDown();
    }

    // The size of data becomes the length in the setup packet, so a caller that reads must size
    // the vector beforehand, as the time synchronisation test does with 22 bytes. An empty vector
    // makes a request without a data stage.
    Status control(uint8_t type, uint8_t request, uint16_t value, std::vector<uint8_t>& data, size_t* done = nullptr) {
        size_t ignored = 0;
        return interface_->control(usbhost::ControlSetup{type, request, value, 0, static_cast<uint16_t>(data.size())},
                                   data, kTimeouts, done != nullptr ? done : &ignored);
    }
    void open_channel(uint16_t channel) {
        std::vector<uint8_t> none;
        // 0x41 is a vendor request to the interface from host to device, 0xC1 the same from device
        // to host. Request 65 opens the channel given as value, 66 closes it.
        ASSERT_EQ(control(0x41, 65, channel, none), Status::kSuccess);
    }
    void write(uint32_t channel, const Bytes& bytes) {
        std::vector<uint8_t> record;
        wire::put_u32(record, channel);
        // The count leaves out the 8 header bytes here: a 24-byte packet is written with length 24
        // in a 32-byte record. IN records count differently, see next_record().
        wire::put_u32(record, static_cast<uint32_t>(bytes.size()));
        record.insert(record.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(interface_->write_pipe(1, record, kTimeouts), Status::kSuccess);
    }
    // The next whole IN record whose first packet has this type letter; others are passed over.
    std::optional<Record> next_record(uint32_t type) {
        std::optional<Record> found;
        UsbTrackerSim::wait_until([&] {
            std::lock_guard lock(mutex_);
            while (in_.size() >= 8) {
                // The length of an IN record includes its 8 header bytes: a 24-byte packet arrives
                // with length 32, and the bytes from 8 to 32 are the packet.
                const uint32_t length = wire::get_u32(&in_[4]);
                if (in_.size() < length) {
                    // The record is not complete yet. Leaving the predicate releases mutex_, so
                    // that the reader can append the rest before the next try.
                    return false;
                }
                Record r{wire::get_u32(&in_[0]), Bytes(in_.begin() + 8, in_.begin() + length)};
                // The record is taken out before its type is looked at, so one that is passed over
                // is gone for later calls too.
                in_.erase(in_.begin(), in_.begin() + length);
                // The type is a big-endian word at the start of the packet, which puts its letter
                // in byte 3.
                if (r.bytes.size() >= 4 && r.bytes[3] == type) {
                    found = std::move(r);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::unique_ptr<UsbTrackerSim> sim_;
    std::unique_ptr<usbhost::Host> host_;
    std::unique_ptr<usbhost::Device> device_;
    std::unique_ptr<usbhost::Interface> interface_;
    std::thread reader_;
    std::mutex mutex_;
    Bytes in_;  // guarded by mutex_
};

TEST_F(UsbChannelTest, ARequestInAChannelRecordIsAnsweredOnThatChannel) {
    open_channel(2);
    write(2, request(5, 1700));
    auto answer = next_record(EQP_TYPE_RESPONSE);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->mask, 1u << 2);
    // A zero prefix of two bytes, then a string field: type 20, field length 20 (4 bytes of count
    // and 16 letters), count 16. The prefix is left off again when the fields go to packet().
    Bytes name{0, 0, 20, 0, 0, 0, 20, 0, 0, 0, 16};
    const std::string text = "Emulated tracker";
    name.insert(name.end(), text.begin(), text.end());
    Bytes expected = itp::testing::packet(EQP_TYPE_RESPONSE, 5, 1700, Bytes(name.begin() + 2, name.end()));
    EXPECT_EQ(answer->bytes, expected);
    const auto logged = emulator_->log().requests(1700);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].way, Way::kUsb);
}

TEST_F(UsbChannelTest, RowsGoOnceToEverySubscribedChannel) {
    open_channel(1);
    open_channel(3);
    Fields subscribe(64);
    field_encode_u32(&subscribe.cursor, 1284);
    field_encode_u32_vector(&subscribe.cursor, nullptr, 0);
    for (uint32_t channel : {1u, 3u}) {
        write(channel, request(channel, 1220, subscribe));
    }
    // The requests are handled while the test runs on, so both subscriptions must be in place
    // before a shared row can be expected.
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return emulator_->subscribers(1284) == 2; }));
    std::optional<Record> row;
    // Rows sent between the two subscriptions carry one channel's bit only, for example mask 2; up
    // to 20 tries are allowed until one has mask 10.
    for (int i = 0; i < 20 && (!row || row->mask != ((1u << 1) | (1u << 3))); ++i) {
        row = next_record(EQP_TYPE_STREAM);
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mask, (1u << 1) | (1u << 3));
    // Closing a channel ends its session and its subscription.
    std::vector<uint8_t> none;
    ASSERT_EQ(control(0x41, 66, 3, none), Status::kSuccess);
    EXPECT_TRUE(UsbTrackerSim::wait_until([&] { return emulator_->subscribers(1284) == 1; }));
}

TEST_F(UsbChannelTest, TimeSyncOverTheVendorRequestReadsTheEmulatorClock) {
    std::vector<uint8_t> block;
    // One leading word, then the 18-byte time synchronisation layout: type 1, sequence 9, and
    // zeros. The five words make 20 bytes and the resize adds the last two. Every offset is thus 4
    // higher than on a socket: sequence at 8, seconds at 12, microseconds at 16.
    for (uint32_t w : {0u, 1u, 9u, 0u, 0u}) {
        wire::put_u32(block, w);
    }
    block.resize(22, 0);
    const int64_t before = emulator_->clock().now_us();
    // The exchange takes two transfers: this one hands over the request, the next one fetches the
    // answer.
    ASSERT_EQ(control(0x41, 69, 1, block), Status::kSuccess);
    std::vector<uint8_t> answer(22, 0);
    ASSERT_EQ(control(0xC1, 69, 1, answer), Status::kSuccess);
    const int64_t after = emulator_->clock().now_us();
    const int64_t tracker = int64_t{wire::get_u32(&answer[12])} * 1'000'000 + wire::get_u32(&answer[16]);
    EXPECT_EQ(wire::get_u32(&answer[8]), 9u);
    EXPECT_GE(tracker, before);
    EXPECT_LE(tracker, after);
}

}  // namespace
}  // namespace irvos::testing::emulator_test
