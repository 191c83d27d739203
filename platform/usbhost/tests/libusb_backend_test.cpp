// The libusb backend starts and enumerates on a machine without tracker hardware.
#include <gtest/gtest.h>

#include "platform/usbhost/usbhost.h"

namespace irvos::usbhost {
namespace {

TEST(LibusbBackend, InitialisesAndListsDevicesOfAVendor) {
    Status status = Status::kIoError;
    auto host = create_libusb_host(&status);
    if (host == nullptr) {
        // Containers without /dev/bus/usb still initialise libusb; anything else is a fault.
        FAIL() << "libusb did not initialise: " << status_name(status);
    }
    std::vector<DeviceInfo> devices{DeviceInfo{"stale", 1, 2, 3}};
    EXPECT_EQ(host->list(0x3A1F, &devices), Status::kSuccess);
    for (const DeviceInfo& device : devices) {
        EXPECT_EQ(device.vendor_id, 0x3A1F);
        EXPECT_EQ(device.key.rfind("libusb:", 0), 0u);
    }
}

TEST(LibusbBackend, OpeningADeviceThatIsNotAttachedReportsNoDevice) {
    Status status = Status::kIoError;
    auto host = create_libusb_host(&status);
    ASSERT_NE(host, nullptr);
    std::unique_ptr<Device> device;
    EXPECT_EQ(host->open(DeviceInfo{"libusb:999-999", 0x3A1F, 0x0103, 3}, &device), Status::kNoDevice);
    EXPECT_EQ(device, nullptr);
}

}  // namespace
}  // namespace irvos::usbhost
