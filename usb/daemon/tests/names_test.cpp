// The serial number from its string descriptor, the device name, the vendor id setting and
// the product id list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb/daemon/product_ids.h"
#include "usb/daemon/run_daemon.h"
#include "usb/daemon/serial_number.h"

namespace irvos::usbd {
namespace {

// A reply of `bytes` as a tracker would send it: header, then "serial" in UTF-16LE.
std::vector<uint8_t> descriptor(const std::string& serial) {
    // The first byte is the length of the whole descriptor, the second the USB type for strings.
    // "SN123" gives 2 + 2 * 5 = 12. The length must fit one byte, so this helper suits serials of
    // up to 126 characters.
    std::vector<uint8_t> reply{static_cast<uint8_t>(2 + 2 * serial.size()), 3};
    for (char c : serial) {
        reply.push_back(static_cast<uint8_t>(c));
        reply.push_back(0);
    }
    return reply;
}

TEST(SerialNumber, ComesFromTheLowBytesAfterTheHeader) {
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        std::string serial;
    };
    std::vector<uint8_t> high_bytes = descriptor("AB");
    high_bytes[3] = 0x04;  // U+0441: only the low byte counts
    std::vector<uint8_t> odd = descriptor("XY");
    odd.pop_back();  // 5 bytes: (5 - 1) / 2 = 2 units, the last one cut after its low byte
    std::vector<uint8_t> inner_zero = descriptor("AB");
    // Index 2 is the low byte of the first unit, so the serial ends before its first character and
    // the B behind it is not reported.
    inner_zero[2] = 0;
    const Case cases[] = {
        {"nothing", {}, ""},
        {"one byte", {2}, ""},
        {"header only", descriptor(""), ""},
        {"plain", descriptor("SN123"), "SN123"},
        {"high bytes dropped", high_bytes, "AB"},
        {"odd length", odd, "XY"},
        {"zero unit ends it", inner_zero, ""},
        {"at most 63 characters", descriptor(std::string(70, 'Z')), std::string(63, 'Z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serial_from_descriptor(c.reply), c.serial);
    }
}

TEST(DeviceName, IsPrefixedCutTo63AndComparedWithoutCase) {
    EXPECT_EQ(device_name("SN1"), "IRVOS-SN1");
    // The limit of 63 includes the prefix: 6 characters of "IRVOS-" leave room for 57 of the
    // serial.
    EXPECT_EQ(device_name(std::string(63, 'Z')), "IRVOS-" + std::string(57, 'Z'));
    EXPECT_TRUE(same_device_name("IRVOS-abc", "irvos-ABC"));
    EXPECT_FALSE(same_device_name("IRVOS-abc", "IRVOS-abcd"));
    // An empty name, as a free slot has, must not match a device.
    EXPECT_FALSE(same_device_name("", "IRVOS-abc"));
}

TEST(VendorIdSetting, AcceptsHexadecimalAndDecimalUpTo16Bits) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t value;
    };
    // 14879 is 0x3A1F in decimal. 65535 is the largest value that fits, so 0x10000 and 65536 are
    // refused and not wrapped to 0. Hexadecimal needs its prefix, and the whole text must be a
    // number: "3A1F" is not read as 3, and a trailing space is an error.
    const Case cases[] = {{"0x3A1F", true, 0x3A1F}, {"0X3a1f", true, 0x3A1F}, {"14879", true, 14879},
                          {"0xFFFF", true, 0xFFFF}, {"0x10000", false, 0},   {"65536", false, 0},
                          {"", false, 0},           {"0x", false, 0},        {"3A1F", false, 0},
                          {"-1", false, 0},         {"0x3A1F ", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t value = 0;
        EXPECT_EQ(parse_vendor_id(c.text, &value), c.ok);
        // The value is compared only after success; what a refused text leaves in it is not part
        // of this test.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ProductIds, Run0x0103To0x03FFThenUpgradeMode) {
    const auto& ids = product_ids();
    EXPECT_EQ(ids.front(), 0x0103);
    // 0x03FF - 0x0103 = 764, so the ascending run fills indexes 0 to 764.
    EXPECT_EQ(ids[764], 0x03FF);
    EXPECT_EQ(ids.back(), 0x0102);
    // Stops at the end of that run, because the closing 0x0102 does not continue it.
    for (size_t i = 1; i < 765; ++i) {
        ASSERT_EQ(ids[i], ids[i - 1] + 1);
    }
}

}  // namespace
}  // namespace irvos::usbd
