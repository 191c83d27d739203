/*
 * Builds a daemon in the test process over a folder of simulated trackers and turns the main loop
 * for it. SetUp fixes the environment first, then a test plugs trackers and calls start(), and the
 * run functions let queued work happen. slot_names() reads daemon_ directly, so it needs start()
 * before it.
 */
#include "usb/daemon/tests/daemon_fixture.h"

#include <stdlib.h>

#include "platform/dispatch/main_loop.h"

namespace irvos::usbd::testing {

using irvos::libc::testing::RawClient;

void DaemonTest::SetUp() {
    setenv("IRVOS_RUN_DIR", run_dir_.path().c_str(), 1);
    // Clears values inherited from the shell or left by an earlier test in the same process.
    for (const char* variable : {"IRVOS_USB_VENDOR_ID", "IRVOS_USB_BACKEND", "IRVOS_USB_SIM_DIR"}) {
        unsetenv(variable);
    }
    // Never the machine's system bus: sleep handling is off unless a test points it at a bus.
    setenv("IRVOS_POWER_BUS_ADDRESS", "", 1);
}

void DaemonTest::TearDown() {
    // The daemon goes first, while the simulated trackers it may still be using exist.
    daemon_.reset();
    sims_.clear();
}

irvos::testing::UsbTrackerSim& DaemonTest::plug(const std::string& serial, uint16_t product_id, bool busy) {
    irvos::testing::UsbTrackerSimConfig config;
    config.folder = sim_dir_.path();
    config.serial = serial;
    config.product_id = product_id;
    config.normal_product_id = product_id;
    sims_.push_back(
        std::make_unique<irvos::testing::UsbTrackerSim>(config, std::make_shared<irvos::testing::EchoPeer>()));
    // Set before plugging, so that there is no moment at which the tracker is visible but not yet
    // busy.
    sims_.back()->set_busy(busy);
    EXPECT_TRUE(sims_.back()->plug());
    return *sims_.back();
}

void DaemonTest::start() {
    daemon_ = std::make_unique<UsbDaemon>(usbhost::create_simulated_host(sim_dir_.path()),
                                          irvos::testing::kSimVendorId,
                                          [this](intptr_t argument) { allowed_.push_back(argument); });
    ASSERT_TRUE(daemon_->start());
}

bool DaemonTest::run_until(const std::function<bool()>& done) {
    return dispatch::run_main_loop_until(done, std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

void DaemonTest::run_for(std::chrono::milliseconds time) {
    // No condition is passed, so the loop runs for the whole time.
    dispatch::run_main_loop_until(std::chrono::steady_clock::now() + time);
}

std::vector<std::string> DaemonTest::slot_names() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < kSlotCount; ++i) {
        names.push_back(daemon_->slot(i).name);
    }
    return names;
}

bool DaemonTest::echoes(const std::string& name) {
    // Compares the reply with the four bytes sent, so a short or altered answer gives false.
    RawClient client = RawClient::connect(socket_of(name), 1);
    const std::vector<uint8_t> bytes = {'p', 'i', 'n', 'g'};
    client.send(bytes);
    return client.read(bytes.size()) == bytes;
}

}  // namespace irvos::usbd::testing
