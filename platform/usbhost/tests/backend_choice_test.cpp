// The usb_backend setting chooses the backend.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/usbhost/usbhost.h"

namespace irvos::usbhost {
namespace {

TEST(BackendChoice, SimulatedBackendListsItsFolder) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/irvos-usbhost-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    setenv("IRVOS_USB_BACKEND", "simulated", 1);
    setenv("IRVOS_USB_SIM_DIR", folder.c_str(), 1);
    // Starts as a failure, so the success expected below must come from create_host.
    Status status = Status::kIoError;
    auto host = create_host(&status);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(status, Status::kSuccess);
    // The leftover entry shows that list replaces the old contents instead of appending to them.
    std::vector<DeviceInfo> devices{DeviceInfo{}};
    EXPECT_EQ(host->list(0x3A1F, &devices), Status::kSuccess);
    EXPECT_TRUE(devices.empty());
    std::filesystem::remove_all(folder);
}

TEST(BackendChoice, AnUnknownBackendIsRefused) {
    setenv("IRVOS_USB_BACKEND", "serial", 1);
    Status status = Status::kSuccess;
    EXPECT_EQ(create_host(&status), nullptr);
    EXPECT_EQ(status, Status::kInvalid);
}

}  // namespace
}  // namespace irvos::usbhost
