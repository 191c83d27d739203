// The daemon in process, on the simulated USB backend: temporary run and simulated-device
// folders, simulated trackers plugged by the test (each with an echo peer), and the main
// loop run until what the test waits for has happened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/usb_daemon.h"
#include "usb/libc/tests/raw_client.h"
#include "usb/osal/tests/log_capture.h"
#include "usb/osal/tests/sim_fixture.h"

namespace irvos::usbd::testing {

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A plugged tracker; product ids 0x0103 and up are normal trackers. A busy one answers
    // "busy" to every open from the moment it appears.
    irvos::testing::UsbTrackerSim& plug(const std::string& serial,
                                        uint16_t product_id = irvos::testing::kSimNormalProduct, bool busy = false);
    // Makes the daemon and starts it.
    void start();
    // Runs the main loop until `done` holds (generous time-out); false when it never did.
    bool run_until(const std::function<bool()>& done);
    // Runs the main loop for this long, for tests that show something does not happen.
    void run_for(std::chrono::milliseconds time);

    // Names of the ten slots, "" for a free one.
    std::vector<std::string> slot_names() const;
    std::filesystem::path socket_of(const std::string& name) const { return run_dir_.path() / name; }
    // A data channel client of `name`'s socket gets its bytes echoed by the tracker.
    bool echoes(const std::string& name);

    irvos::osal::testing::LogCapture log_;
    irvos::osal::testing::TempFolder run_dir_;
    irvos::osal::testing::TempFolder sim_dir_;
    std::vector<std::unique_ptr<irvos::testing::UsbTrackerSim>> sims_;
    std::vector<intptr_t> allowed_;  // arguments of the power changes the daemon allowed
    std::unique_ptr<UsbDaemon> daemon_;
};

}  // namespace irvos::usbd::testing
