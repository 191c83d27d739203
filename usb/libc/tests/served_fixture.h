// Test fixtures for libirvos_libc.
//
// ServedTrackerTest: a simulated USB tracker served as the daemon would serve it (opened,
// a context made, ilc_start), in temporary run and simulated-device folders, with raw
// socket clients; follow_reenumeration() plays the daemon's part when the tracker leaves
// and comes back in another personality.
//
// DirectContextTest: a context on a simulated tracker without the server's threads, with
// clients as socket pairs put straight into slots, for tests that drive the server's
// handlers on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/libc/internal/device_state.h"
#include "usb/libc/libc.h"
#include "usb/libc/tests/raw_client.h"
#include "usb/osal/tests/log_capture.h"
#include "usb/osal/tests/sim_fixture.h"

namespace irvos::libc::testing {

using irvos::osal::testing::LogCapture;
using irvos::osal::testing::TempFolder;

class ServedTrackerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A tracker with this configuration (folder and serial are the fixture's).
    irvos::testing::UsbTrackerSimConfig config();
    void plug(irvos::testing::UsbTrackerSimConfig config,
              std::shared_ptr<irvos::testing::ChannelPeer> peer = nullptr);
    // Opens the tracker's current attachment and starts its server.
    void serve();
    // Plugs a tracker of `product_id` with the fixture's configuration and serves it.
    void serve_tracker(uint16_t product_id);
    // Ends the server instance and closes the device, as the daemon does on removal.
    void stop();
    // Waits until the tracker is back as `product_id` and serves it anew.
    void follow_reenumeration(uint16_t product_id);

    RawClient client(std::optional<uint8_t> type);
    // The control requests with this request number that the tracker saw, in order.
    std::vector<irvos::testing::ControlRecord> requests(uint8_t request) const;

    static constexpr const char* kSerial = "SIM0001";
    static constexpr const char* kName = "IRVOS-SIM0001";

    LogCapture log_;
    TempFolder run_dir_;
    TempFolder sim_dir_;
    std::unique_ptr<irvos::testing::UsbTrackerSim> sim_;
    std::unique_ptr<usbhost::Host> host_;
    std::unique_ptr<usbhost::Device> device_;
    std::unique_ptr<usbhost::Interface> interface_;
    std::string served_key_;
    ilc_t* context_ = nullptr;
};

class DirectContextTest : public irvos::osal::testing::SimulatedTrackerTest {
protected:
    // A context for a tracker of this product id, with the per-device state but no threads.
    void make(uint16_t product_id);
    // A client in `slot`; the returned end is the test's.
    RawClient add_client(int slot);
    void TearDown() override;

    std::unique_ptr<ilc_libc_state> state_;
};

}  // namespace irvos::libc::testing
