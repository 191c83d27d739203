// The simulated USB tracker as the simulated backend reaches it: enumeration, exclusive open,
// channel records, time synchronisation, SCP, mode switch, DFU and fault knobs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbhost/simulated_wire.h"
#include "platform/usbhost/usbhost.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"

namespace irvos::testing {
namespace {

using usbhost::ControlSetup;
using usbhost::Status;
namespace wire = usbhost::wire;

// The tests drive the simulated tracker through the same host interface a program would use, with
// a temporary folder standing in for the bus. The fixture plugs a simulator into that folder,
// finds it by listing, and opens the device and its interface. Requests then go out as control or
// bulk transfers, while a helper thread collects what arrives on the IN pipe. Removal,
// re-enumeration and release happen on other threads, so the tests poll for them with wait_until()
// instead of checking at once.
constexpr usbhost::Timeouts kTimeouts{5000, 5500};

class UsbTrackerSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char pattern[] = "/tmp/irvos-sim-XXXXXX";
        folder_ = mkdtemp(pattern);
        host_ = usbhost::create_simulated_host(folder_);
    }
    void TearDown() override {
        // The interface goes before its device, and both before the simulator they talk to. The
        // folder is removed last, with an error code so that a failed removal does not throw.
        interface_.reset();
        device_.reset();
        sim_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    void plug(uint16_t product_id = kSimNormalProduct, std::shared_ptr<ChannelPeer> peer = nullptr) {
        UsbTrackerSimConfig config;
        config.folder = folder_;
        config.product_id = product_id;
        // Assigning destroys any earlier simulator, and with it its socket, before the new one is
        // plugged in, so the folder holds one device at a time.
        sim_ = std::make_unique<UsbTrackerSim>(config, peer ? peer : std::make_shared<EchoPeer>());
        ASSERT_TRUE(sim_->plug());
    }

    usbhost::DeviceInfo only_device() {
        std::vector<usbhost::DeviceInfo> devices;
        // EXPECT is used because ASSERT cannot return from a function with a result. An empty list
        // yields a blank DeviceInfo instead of an access past the end.
        EXPECT_EQ(host_->list(kSimVendorId, &devices), Status::kSuccess);
        EXPECT_EQ(devices.size(), 1u);
        return devices.empty() ? usbhost::DeviceInfo{} : devices[0];
    }

    void open() {
        // A failed ASSERT leaves this helper but not the calling test, which would go on with a
        // null interface.
        ASSERT_EQ(host_->open(only_device(), &device_), Status::kSuccess);
        ASSERT_EQ(device_->open_interface0(&interface_), Status::kSuccess);
    }

    // The size of data is the length put into the setup packet: for an OUT request the bytes to
    // send, for an IN request the room for the answer. The index is 0.
    Status control(uint8_t type, uint8_t request, uint16_t value, std::vector<uint8_t>& data, size_t* done = nullptr) {
        size_t ignored = 0;
        return interface_->control(ControlSetup{type, request, value, 0, static_cast<uint16_t>(data.size())}, data,
                                   kTimeouts, done != nullptr ? done : &ignored);
    }

    // Type 0x41 is a vendor request to the interface, from host to device. data is taken by value
    // because control() needs a vector it may write to.
    Status vendor_out(uint8_t request, uint16_t value, std::vector<uint8_t> data = {}) {
        return control(0x41, request, value, data);
    }

    // Packs the values as the wire helpers do, 4 bytes each, so words({2, 4}) is an 8-byte record
    // header.
    static std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
        std::vector<uint8_t> out;
        for (uint32_t v : values) {
            wire::put_u32(out, v);
        }
        return out;
    }

    // Reads IN completions on a thread of its own until stopped.
    class Reader {
    public:
        // The interface is held by reference and must outlive the Reader. In the tests a Reader is
        // a local object, gone before TearDown() releases the interface.
        explicit Reader(usbhost::Interface& interface) : interface_(interface) {
            thread_ = std::thread([this] {
                std::vector<uint8_t> buffer(262144);
                // Runs until the loop is stopped or the device leaves. The callback notes every
                // completion but copies bytes only from successful ones, and returning true asks
                // for the next read.
                end_ = interface_.read_loop(2, buffer, [&](Status status, size_t bytes) {
                    std::lock_guard lock(mutex_);
                    statuses_.push_back(status);
                    if (status == Status::kSuccess) {
                        bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + static_cast<long>(bytes));
                    }
                    return true;
                });
                // Set after the loop has returned, so done() also tells a test that the loop ended
                // by itself.
                done_.store(true);
            });
        }
        ~Reader() {
            // The loop must be told to stop before the join. The thread uses the members, so they
            // may not go away while it runs.
            interface_.stop_read_loop();
            thread_.join();
        }
        std::vector<uint8_t> bytes() {
            std::lock_guard lock(mutex_);
            return bytes_;
        }
        std::vector<Status> statuses() {
            std::lock_guard lock(mutex_);
            return statuses_;
        }
        bool done() const { return done_.load(); }

    private:
        usbhost::Interface& interface_;
        std::mutex mutex_;
        std::vector<uint8_t> bytes_;
        std::vector<Status> statuses_;
        std::atomic<bool> done_{false};
        usbhost::ReadLoopEnd end_{};
        std::thread thread_;
    };

    std::filesystem::path folder_;
    std::unique_ptr<usbhost::Host> host_;
    std::unique_ptr<UsbTrackerSim> sim_;
    std::unique_ptr<usbhost::Device> device_;
    std::unique_ptr<usbhost::Interface> interface_;
};

TEST_F(UsbTrackerSimTest, IsListedByVendorWithItsSerialDescriptor) {
    plug();
    const usbhost::DeviceInfo info = only_device();
    EXPECT_EQ(info.key, sim_->key());
    EXPECT_EQ(info.product_id, kSimNormalProduct);
    EXPECT_EQ(info.serial_index, kSimSerialIndex);
    std::vector<usbhost::DeviceInfo> others;
    // A vendor without devices is a success with an empty list, not an error.
    EXPECT_EQ(host_->list(0x1234, &others), Status::kSuccess);
    EXPECT_TRUE(others.empty());

    std::vector<uint8_t> descriptor(128);
    size_t done = 0;
    // Reads string descriptor 3 in language 0x0409 without opening the device. It asks for 128
    // bytes and gets 16: length and type, then seven characters of 2 bytes each.
    ASSERT_EQ(host_->device_request(info, ControlSetup{0x80, 6, 0x0303, 0x0409, 128}, descriptor, {1000, 1500}, &done),
              Status::kSuccess);
    const std::vector<uint8_t> expected{16, 3, 'S', 0, 'I', 0, 'M', 0, '0', 0, '0', 0, '0', 0, '1', 0};
    EXPECT_EQ(std::vector<uint8_t>(descriptor.begin(), descriptor.begin() + static_cast<long>(done)), expected);
}

TEST_F(UsbTrackerSimTest, OpeningIsExclusive) {
    plug();
    const usbhost::DeviceInfo info = only_device();
    std::unique_ptr<usbhost::Device> first;
    std::unique_ptr<usbhost::Device> second;
    ASSERT_EQ(host_->open(info, &first), Status::kSuccess);
    EXPECT_EQ(host_->open(info, &second), Status::kBusy);
    first.reset();
    // The simulator frees the device when its server thread notices the closed connection, some
    // time after reset(), so opening is tried until it succeeds.
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return host_->open(info, &second) == Status::kSuccess; }));
    second.reset();
    sim_->set_busy(true);  // held by another program
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return host_->open(info, &second) == Status::kBusy; }));
}

TEST_F(UsbTrackerSimTest, InterfacesOfEachPersonality) {
    struct Case {
        uint16_t product_id;
        std::vector<std::pair<uint8_t, uint8_t>> pipes;  // direction, number
    };
    // Direction 0 is OUT and 1 is IN. Normal mode has both, upgrade mode has a single OUT pipe,
    // and the third product has none.
    for (const Case& c : {Case{kSimNormalProduct, {{0, 5}, {1, 3}}}, Case{kSimUpgradeProduct, {{0, 4}}},
                          Case{kSimOtherProduct, {}}}) {
        SCOPED_TRACE(c.product_id);
        // Released first, because plug() destroys the simulator these objects are connected to.
        interface_.reset();
        device_.reset();
        plug(c.product_id);
        open();
        uint8_t count = 0;
        ASSERT_EQ(interface_->endpoint_count(&count), Status::kSuccess);
        ASSERT_EQ(count, c.pipes.size());
        // Pipes count from 1, while the table of expected values counts from 0.
        for (uint8_t pipe = 1; pipe <= count; ++pipe) {
            usbhost::PipeProperties properties{};
            ASSERT_EQ(interface_->pipe_properties(pipe, &properties), Status::kSuccess);
            EXPECT_EQ(properties.direction, c.pipes[pipe - 1].first);
            EXPECT_EQ(properties.number, c.pipes[pipe - 1].second);
            EXPECT_EQ(properties.max_packet_size, 512);
        }
    }
}

TEST_F(UsbTrackerSimTest, ChannelRecordsReachThePeerAndAnswersComeBackAsInRecords) {
    auto peer = std::make_shared<ScriptedPeer>();
    peer->answer({'p', 'i', 'n', 'g'}, {'p', 'o', 'n', 'g', '!'});
    plug(kSimNormalProduct, peer);
    open();
    // The answer is a 13-byte record, longer than one read of 7, so it takes the queue and arrives
    // as 7 and 6 bytes.
    sim_->set_in_chunk_size(7);  // records split across reads
    Reader reader(*interface_);
    // Request 65 opens the channel given in its value, and request 66 below closes it.
    ASSERT_EQ(vendor_out(65, 2), Status::kSuccess);
    ASSERT_EQ(vendor_out(65, 9), Status::kSuccess);
    EXPECT_EQ(sim_->open_channels(), (std::vector<uint32_t>{2, 9}));
    // Outgoing records name the channel by number and give the length of the data alone, here 4.
    std::vector<uint8_t> records = words({2, 4});
    records.insert(records.end(), {'p', 'i', 'n', 'g'});
    ASSERT_EQ(interface_->write_pipe(1, records, kTimeouts), Status::kSuccess);
    // Incoming records name channels by a bit mask and give a length that includes the header: bit
    // 2 for channel 2, and 8 + 5 = 13.
    std::vector<uint8_t> expected = words({1u << 2, 13});
    expected.insert(expected.end(), {'p', 'o', 'n', 'g', '!'});
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return reader.bytes().size() >= expected.size(); }));
    EXPECT_EQ(reader.bytes(), expected);
    EXPECT_EQ(reader.statuses().size(), 2u);  // 13 bytes in reads of at most 7
    EXPECT_EQ(peer->received(2), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
    // Records for a channel that is not open are dropped; the channel number must be < 32.
    std::vector<uint8_t> closed = words({4, 1});
    // Channel 4 was not opened, so the write succeeds although its data goes nowhere.
    closed.push_back('z');
    EXPECT_EQ(interface_->write_pipe(1, closed, kTimeouts), Status::kSuccess);
    // 32 is the first number without a bit in the 32-bit mask, so this write stalls, as does
    // opening that channel further down.
    std::vector<uint8_t> bad = words({32, 1});
    bad.push_back('z');
    EXPECT_EQ(interface_->write_pipe(1, bad, kTimeouts), Status::kStall);
    ASSERT_EQ(vendor_out(66, 2), Status::kSuccess);
    EXPECT_EQ(sim_->open_channels(), (std::vector<uint32_t>{9}));
    EXPECT_EQ(vendor_out(65, 32), Status::kStall);
}

// Keeps the sink, so that a test thread sends as the tracker's own stream thread does.
class SinkKeepingPeer final : public ChannelPeer {
public:
    // Atomic, because the callback and the test may run on different threads. The test reads the
    // sink right after the open request returns, so on_open must have run before the answer.
    void on_open(ChannelSink& sink, uint32_t) override { sink_.store(&sink); }
    // Ignores what arrives, so nothing but the test's own records reaches the reader.
    void on_data(ChannelSink&, uint32_t, std::span<const uint8_t>) override {}
    ChannelSink* sink() const { return sink_.load(); }

private:
    std::atomic<ChannelSink*> sink_{nullptr};
};

TEST_F(UsbTrackerSimTest, RecordsSentFromAnotherThreadArriveWholeAndInOrder) {
    auto peer = std::make_shared<SinkKeepingPeer>();
    plug(kSimNormalProduct, peer);
    open();
    // Records longer than one read wait in the queue and are split; shorter ones complete a
    // waiting read at once unless something is queued before them.
    sim_->set_in_chunk_size(64);
    Reader reader(*interface_);
    ASSERT_EQ(vendor_out(65, 2), Status::kSuccess);
    ASSERT_NE(peer->sink(), nullptr);
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 2000; ++i) {
        // Every ninth record carries 150 + 4 bytes and is 162 long with its header, over the limit
        // of 64. The others come to between 16 and 28 bytes and fit into one read.
        std::vector<uint8_t> payload(i % 9 == 0 ? 150 : 4 + i % 13, static_cast<uint8_t>(i));
        // The running number makes each record distinct, so a lost, repeated or swapped one shows
        // up in the comparison.
        wire::put_u32(payload, i);
        peer->sink()->send(2, payload);
        const std::vector<uint8_t> header = words({1u << 2, static_cast<uint32_t>(payload.size() + 8)});
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return reader.bytes().size() >= expected.size(); }));
    EXPECT_EQ(reader.bytes(), expected);
}

TEST_F(UsbTrackerSimTest, TimeSyncIsAnsweredFromTheTrackersClock) {
    plug();
    open();
    // The time comes back in two words, as quotient and remainder of a division by 1,000,000:
    // 12345 and 678901.
    sim_->set_clock([] { return uint64_t{12'345'678'901}; });
    std::vector<uint8_t> block = words({7, 1, 9, 0, 0});
    // Five words make 20 bytes, and the block is 22 long.
    block.resize(22, 0);
    ASSERT_EQ(control(0x41, 69, 1, block), Status::kSuccess);
    // Filled with a value that is not expected back, so bytes the answer leaves untouched would
    // fail the comparison.
    std::vector<uint8_t> answer(22, 0xEE);
    size_t done = 0;
    ASSERT_EQ(control(0xC1, 69, 1, answer, &done), Status::kSuccess);
    EXPECT_EQ(done, 22u);
    // The first three words return as they were sent, and the clock fills the last two.
    std::vector<uint8_t> expected = words({7, 1, 9, 12345, 678901});
    expected.resize(22, 0);
    EXPECT_EQ(answer, expected);
}

TEST_F(UsbTrackerSimTest, ScpRequestsAreAnsweredWithMetadataLines) {
    plug();
    open();
    // The request is a header of six words. The answer is fetched by a separate IN request with
    // the same number.
    ASSERT_EQ(vendor_out(48, 0, words({1, 0, 1, 4, 0, 0})), Status::kSuccess);
    std::vector<uint8_t> answer(512);
    size_t done = 0;
    ASSERT_EQ(control(0xC1, 48, 0, answer, &done), Status::kSuccess);
    const std::string text = "model=SIM\ngeneration=5\n";
    // The text has 23 characters, so 47 bytes arrive although 512 were asked for.
    ASSERT_EQ(done, 24 + text.size());
    std::vector<uint8_t> header(answer.begin(), answer.begin() + 24);
    // In the answer the second word has changed from 0 to 1, and the last holds the length of the
    // text that follows.
    EXPECT_EQ(header, words({1, 1, 1, 4, 0, static_cast<uint32_t>(text.size())}));
    EXPECT_EQ(std::string(answer.begin() + 24, answer.begin() + static_cast<long>(done)), text);
}

TEST_F(UsbTrackerSimTest, ModeSwitchReenumeratesInUpgradeModeAndBackAfterADownload) {
    plug();
    // Declared before the watch, as are the events, so they outlive the callbacks that refer to
    // them.
    std::mutex mutex;
    std::vector<int> events;  // the product id of each arrival, -1 for each removal
    usbhost::WatchCallbacks callbacks;
    callbacks.arrived = [&](const usbhost::DeviceInfo& info) {
        std::lock_guard lock(mutex);
        events.push_back(info.product_id);
    };
    callbacks.removed = [&](const std::string&) {
        std::lock_guard lock(mutex);
        events.push_back(-1);
    };
    Status status = Status::kIoError;
    auto watch = host_->watch(kSimVendorId, callbacks, &status);
    ASSERT_EQ(status, Status::kSuccess);
    open();
    const std::string normal_key = sim_->key();
    // Value 3 switches to upgrade mode, and value 4 at the end of the test switches back.
    ASSERT_EQ(vendor_out(16, 3, std::vector<uint8_t>(18, 0)), Status::kSuccess);
    // Both conditions are needed, because the product id changes while the device is still off the
    // bus.
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return sim_->product_id() == kSimUpgradeProduct && sim_->plugged(); }));
    EXPECT_NE(sim_->key(), normal_key);
    // The old connection is gone with the old attachment.
    EXPECT_EQ(vendor_out(65, 0), Status::kNoDevice);
    // These objects belong to the old attachment. Reaching the device in its new mode takes a
    // fresh listing and open.
    interface_.reset();
    device_.reset();
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] {
        std::lock_guard lock(mutex);
        // The device that was there before the watch began is not reported as an arrival, so the
        // list starts with its removal.
        return events == std::vector<int>{-1, kSimUpgradeProduct};
    }));

    // The DFU download of upgrade mode.
    open();
    // The image is a 24-byte head followed by 100 bytes of data, 124 in all.
    std::vector<uint8_t> image(24, 0xA5);
    for (int i = 0; i < 100; ++i) {
        image.push_back(static_cast<uint8_t>(i));
    }
    ASSERT_EQ(vendor_out(4, 0), Status::kSuccess);
    // The head goes out as a control request with value 8. The next request announces the 100
    // bytes that follow through the pipe.
    ASSERT_EQ(vendor_out(1, 8, std::vector<uint8_t>(image.begin(), image.begin() + 24)), Status::kSuccess);
    ASSERT_EQ(vendor_out(1, 3, words({100})), Status::kSuccess);
    // The data is split unevenly, 32 bytes and then the remaining 68, to show that the simulator
    // joins the pieces.
    ASSERT_EQ(interface_->write_pipe(1, std::span(image).subspan(24, 32), kTimeouts), Status::kSuccess);
    ASSERT_EQ(interface_->write_pipe(1, std::span(image).subspan(56), kTimeouts), Status::kSuccess);
    // The same request without data ends the download.
    ASSERT_EQ(vendor_out(1, 3), Status::kSuccess);
    std::vector<uint8_t> record(10);
    // Reading the status also moves the state on: the first read finds the download busy, the
    // second finds it finished. Byte 0 is the status and byte 4 the state.
    ASSERT_EQ(control(0xC1, 3, 0, record), Status::kSuccess);
    EXPECT_EQ(record[4], 4);  // dfuDNBUSY
    EXPECT_EQ(record[1], 1);  // poll again in bwPollTimeout
    ASSERT_EQ(control(0xC1, 3, 0, record), Status::kSuccess);
    EXPECT_EQ(record[4], 7);  // dfuMANIFEST
    EXPECT_EQ(record[0], 0);
    // The stored image includes the head as well as the data.
    EXPECT_EQ(sim_->firmware_image(), image);
    ASSERT_EQ(vendor_out(16, 4, std::vector<uint8_t>(18, 0)), Status::kSuccess);
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return sim_->product_id() == kSimNormalProduct && sim_->plugged(); }));
}

TEST_F(UsbTrackerSimTest, AFailedDownloadEndsInDfuError) {
    plug(kSimUpgradeProduct);
    open();
    sim_->set_dfu_failure(4);  // errERASE
    ASSERT_EQ(vendor_out(1, 8, std::vector<uint8_t>(24, 1)), Status::kSuccess);
    // Announces no data, so nothing has to be written to the pipe before the end of the download.
    ASSERT_EQ(vendor_out(1, 3, words({0})), Status::kSuccess);
    ASSERT_EQ(vendor_out(1, 3), Status::kSuccess);
    std::vector<uint8_t> record(10);
    // The steps above are all accepted, and the failure shows in the status record: state 10,
    // which is dfuERROR, with the chosen code in byte 0.
    ASSERT_EQ(control(0xC1, 3, 0, record), Status::kSuccess);
    EXPECT_EQ(record[4], 10);
    EXPECT_EQ(record[0], 4);
    EXPECT_TRUE(sim_->firmware_image().empty());
}

TEST_F(UsbTrackerSimTest, FaultKnobsStallTimeOutOrRemove) {
    plug();
    open();
    sim_->fail_control(65, Fault::kStall);
    EXPECT_EQ(vendor_out(65, 0), Status::kStall);
    EXPECT_EQ(vendor_out(65, 0), Status::kSuccess);  // only once
    // 0xFFFF matches whatever request comes next, here number 66. The short limits keep the test
    // from waiting the usual five seconds.
    sim_->fail_control(0xFFFF, Fault::kTimeout);
    std::vector<uint8_t> none;
    EXPECT_EQ(interface_->control(ControlSetup{0x41, 66, 0, 0, 0}, none, {100, 150}, nullptr), Status::kTimeout);
    EXPECT_EQ(vendor_out(66, 0), Status::kSuccess);  // the late answer never comes; the next one does
    Reader reader(*interface_);
    // Injected bytes arrive as they are, without a record header. Waiting for them fixes the order
    // of the completions checked at the end.
    sim_->inject_in(std::vector<uint8_t>{'x'});
    ASSERT_TRUE(UsbTrackerSim::wait_until([&] { return reader.bytes().size() == 1; }));
    sim_->fail_bulk_out(Fault::kRemove);
    const std::vector<uint8_t> record = words({0, 0});
    // The fault takes the device away in the middle of the write, so the host reports it missing,
    // not a stall.
    EXPECT_EQ(interface_->write_pipe(1, record, kTimeouts), Status::kNoDevice);
    // The read loop ends without being stopped, because the device it reads from is gone.
    EXPECT_TRUE(UsbTrackerSim::wait_until([&] { return !sim_->plugged() && reader.done(); }));
    EXPECT_EQ(reader.statuses(), (std::vector<Status>{Status::kSuccess, Status::kNoDevice}));
    std::vector<usbhost::DeviceInfo> devices;
    EXPECT_EQ(host_->list(kSimVendorId, &devices), Status::kSuccess);
    EXPECT_TRUE(devices.empty());
}

// A request may fail after others of its number went through; and a tracker may carry a
// request out but leave the bus before answering it, coming back in its new personality.
TEST_F(UsbTrackerSimTest, AFaultMaySkipRequestsAndATrackerMayLeaveAfterCarryingOutTheSwitch) {
    plug();
    open();
    // One request passes, the next one stalls, and the fault is then used up.
    sim_->fail_control(65, Fault::kStall, 1, 1);
    EXPECT_EQ(vendor_out(65, 0), Status::kSuccess);
    EXPECT_EQ(vendor_out(65, 1), Status::kStall);
    EXPECT_EQ(vendor_out(65, 2), Status::kSuccess);

    const std::string normal_key = sim_->key();
    sim_->fail_control(16, Fault::kCarryOutAndLeave);
    // The host is told that the device is missing although the switch was carried out, so it
    // cannot take this status to mean that nothing happened.
    EXPECT_EQ(vendor_out(16, 3, std::vector<uint8_t>(18, 0)), Status::kNoDevice);
    // The scheduled re-enumeration outlasts the removal. The new key shows that this is a second
    // attachment and not the first one still in place.
    EXPECT_TRUE(UsbTrackerSim::wait_until(
        [&] { return sim_->plugged() && sim_->key() != normal_key && sim_->product_id() == kSimUpgradeProduct; }));
}

}  // namespace
}  // namespace irvos::testing
