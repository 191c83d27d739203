// A simulated tracker opened through the simulated USB backend, with a context on it and a
// temporary run folder; the base of the access layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/usbhost/usbhost.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/osal/osal.h"
#include "usb/osal/tests/log_capture.h"

namespace irvos::osal::testing {

// Makes a folder of its own for each object and removes it with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/irvos-osal-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() {
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Tests call attach() first and make_context() second, because the context is built on the
// interface and product id that attach() obtains. attach() itself stops at the open interface.
class SimulatedTrackerTest : public ::testing::Test {
protected:
    // Plugs a tracker with this product id and serial, opens it and makes the context.
    void attach(uint16_t product_id = irvos::testing::kSimNormalProduct, const std::string& serial = "SIM0001") {
        // Set before any context exists, so code that reads the variable finds this test's own
        // folder.
        setenv("IRVOS_RUN_DIR", run_dir_.path().c_str(), 1);
        irvos::testing::UsbTrackerSimConfig config;
        config.folder = sim_dir_.path();
        config.product_id = product_id;
        config.serial = serial;
        peer_ = std::make_shared<irvos::testing::ScriptedPeer>();
        sim_ = std::make_unique<irvos::testing::UsbTrackerSim>(config, peer_);
        ASSERT_TRUE(sim_->plug());
        host_ = usbhost::create_simulated_host(sim_dir_.path());
        std::vector<usbhost::DeviceInfo> devices;
        ASSERT_EQ(host_->list(irvos::testing::kSimVendorId, &devices), usbhost::Status::kSuccess);
        // The simulated host looks only at this test's folder, so exactly the one plugged tracker
        // may show up.
        ASSERT_EQ(devices.size(), 1u);
        info_ = devices[0];
        ASSERT_EQ(host_->open(info_, &device_), usbhost::Status::kSuccess);
        ASSERT_EQ(device_->open_interface0(&interface_), usbhost::Status::kSuccess);
    }

    void make_context(const std::string& name = "IRVOS-SIM0001") {
        context_ = osal_new_irvos_libc(interface_.get(), name.c_str(), info_.product_id);
        ASSERT_NE(context_, nullptr);
    }

    // Undoes the setup in reverse: the context uses the interface, which came from the device, and
    // the simulator goes last. context_ is null here if a test made none or has already cleaned
    // it.
    void TearDown() override {
        osal_clean(context_);
        interface_.reset();
        device_.reset();
        sim_.reset();
    }

    // Declared first, so it is built before the other members and destroyed after them, and lines
    // logged during clean-up are still captured.
    LogCapture log_;
    TempFolder sim_dir_;
    TempFolder run_dir_;
    std::shared_ptr<irvos::testing::ScriptedPeer> peer_;
    std::unique_ptr<irvos::testing::UsbTrackerSim> sim_;
    std::unique_ptr<usbhost::Host> host_;
    usbhost::DeviceInfo info_;
    std::unique_ptr<usbhost::Device> device_;
    std::unique_ptr<usbhost::Interface> interface_;
    ilc_t* context_ = nullptr;
};

}  // namespace irvos::osal::testing
