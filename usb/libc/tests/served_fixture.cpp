/*
 * Builds the chain from simulated tracker to socket client and takes it down in reverse. For a
 * served tracker the order is plug(), then serve(), which finds the device by the simulator's
 * current key, opens it and starts the server; client() then connects to the socket in the run
 * folder. A direct context has no socket file: the fixture owns its state and puts one end of a
 * socket pair into a slot.
 */
#include "usb/libc/tests/served_fixture.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "usb/osal/osal.h"

namespace irvos::libc::testing {

using irvos::testing::UsbTrackerSim;

void ServedTrackerTest::SetUp() {
    // Set before any server starts, since client() looks for the socket in this folder; each test
    // replaces the value left by the one before.
    setenv("IRVOS_RUN_DIR", run_dir_.path().c_str(), 1);
    host_ = usbhost::create_simulated_host(sim_dir_.path());
}

void ServedTrackerTest::TearDown() {
    stop();
    sim_.reset();
}

irvos::testing::UsbTrackerSimConfig ServedTrackerTest::config() {
    irvos::testing::UsbTrackerSimConfig config;
    config.folder = sim_dir_.path();
    config.serial = kSerial;
    return config;
}

void ServedTrackerTest::plug(irvos::testing::UsbTrackerSimConfig config,
                             std::shared_ptr<irvos::testing::ChannelPeer> peer) {
    // Overwritten even when the caller set them: host_ looks in this folder, and kName contains
    // this serial.
    config.folder = sim_dir_.path();
    config.serial = kSerial;
    sim_ = std::make_unique<UsbTrackerSim>(config, peer ? peer : std::make_shared<irvos::testing::ScriptedPeer>());
    ASSERT_TRUE(sim_->plug());
}

void ServedTrackerTest::serve() {
    const std::string key = sim_->key();
    std::vector<usbhost::DeviceInfo> devices;
    ASSERT_EQ(host_->list(irvos::testing::kSimVendorId, &devices), usbhost::Status::kSuccess);
    const usbhost::DeviceInfo* info = nullptr;
    for (const usbhost::DeviceInfo& device : devices) {
        // The key picks out the current attachment among all devices of the vendor.
        if (device.key == key) {
            info = &device;
        }
    }
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(host_->open(*info, &device_), usbhost::Status::kSuccess);
    ASSERT_EQ(device_->open_interface0(&interface_), usbhost::Status::kSuccess);
    context_ = osal_new_irvos_libc(interface_.get(), kName, info->product_id);
    ASSERT_NE(context_, nullptr);
    // Kept so that follow_reenumeration() can tell a new attachment from this one.
    served_key_ = key;
    ASSERT_EQ(ilc_start(context_), 0);
}

void ServedTrackerTest::serve_tracker(uint16_t product_id) {
    irvos::testing::UsbTrackerSimConfig tracker = config();
    tracker.product_id = product_id;
    plug(tracker);
    serve();
}

void ServedTrackerTest::stop() {
    // The context holds a plain pointer to the interface, which came from the device, so they are
    // released in that order.
    ilc_clean(context_);
    context_ = nullptr;
    interface_.reset();
    device_.reset();
}

void ServedTrackerTest::follow_reenumeration(uint16_t product_id) {
    // Being plugged is not enough, as that also holds before the tracker leaves: the key must have
    // changed and the product must be the awaited one.
    ASSERT_TRUE(UsbTrackerSim::wait_until(
        [&] { return sim_->plugged() && sim_->key() != served_key_ && sim_->product_id() == product_id; }));
    stop();
    serve();
}

RawClient ServedTrackerTest::client(std::optional<uint8_t> type) {
    return RawClient::connect(run_dir_.path() / kName, type);
}

std::vector<irvos::testing::ControlRecord> ServedTrackerTest::requests(uint8_t request) const {
    std::vector<irvos::testing::ControlRecord> matching;
    for (const auto& record : sim_->control_log()) {
        if (record.setup.request == request) {
            matching.push_back(record);
        }
    }
    return matching;
}

void DirectContextTest::make(uint16_t product_id) {
    attach(product_id);
    make_context();
    state_ = std::make_unique<ilc_libc_state>();
    // The context only borrows the state; state_ owns it.
    context_->libc_state = state_.get();
}

RawClient DirectContextTest::add_client(int slot) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Only the server's end is made non-blocking; the test's end stays as socketpair() made it.
    osal_set_non_blocking(ends[0]);
    install_client(context_, slot, ends[0]);
    return RawClient::adopt(ends[1]);
}

void DirectContextTest::TearDown() {
    if (context_ != nullptr) {
        for (fd_pair_t& client : context_->clients) {
            if (client.socket >= 0) {
                close(client.socket);
                client.socket = -1;
            }
        }
        // Cleared before the base class takes the context down, so that it meets no pointer to the
        // fixture's state, which is freed last.
        context_->libc_state = nullptr;
    }
    SimulatedTrackerTest::TearDown();
    state_.reset();
}

}  // namespace irvos::libc::testing
