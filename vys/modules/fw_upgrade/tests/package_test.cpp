// Reading firmware packages: valid ones, records the reader skips, damaged ones it refuses, and
// how the package metadata and the upgrade entry points use the result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/package_info.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace irvos::fwupgrade::testing {
namespace {

// The tests build packages in memory, hand them to the parser through this helper, and check both
// the return code and the fields filled in. The helper passes a pointer into the caller's vector,
// and a parsed image points there too, so the package must outlive any use of the info. Valid
// packages come first, then a table of damaged ones that goes through the parser and the public
// metadata call alike. The last test covers that public call's own results and its argument
// checks.
int32_t read(const std::vector<uint8_t>& bytes, package_info* info) {
    return get_package_info(bytes.data(), bytes.size(), info);
}

TEST(PackageTest, AHeaderAloneIsAValidEmptyPackage) {
    const PackageBytes package;
    ASSERT_EQ(package.bytes().size(), 268u);
    package_info info;
    // Filling the struct with a non-zero pattern means the empty strings, null image and zero size
    // below must be written by the parser; a zeroed struct would pass even if it left them alone.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(read(package.bytes(), &info), 0);
    EXPECT_STREQ(info.generation, "");
    EXPECT_STREQ(info.platform_type, "");
    EXPECT_STREQ(info.firmware_version, "");
    EXPECT_EQ(info.image, nullptr);
    EXPECT_EQ(info.image_size, 0u);
    EXPECT_EQ(std::memcmp(info.header, package.bytes().data(), 268), 0);
}

TEST(PackageTest, KeysAndTheImageAreRead) {
    const std::vector<uint8_t> image = image_of(1000);
    PackageBytes package;
    package.metadata("MRV4", "MRV4-PT", "2.4.0").image(image);
    package_info info{};
    ASSERT_EQ(read(package.bytes(), &info), 0);
    EXPECT_STREQ(info.generation, "MRV4");
    EXPECT_STREQ(info.platform_type, "MRV4-PT");
    EXPECT_STREQ(info.firmware_version, "2.4.0");
    ASSERT_EQ(info.image_size, image.size());
    // The image points into the package's own bytes: nothing is copied.
    EXPECT_EQ(info.image, package.bytes().data() + package.bytes().size() - image.size());
    EXPECT_EQ(std::memcmp(info.image, image.data(), image.size()), 0);
}

// A 300-byte value keeps its first 127 bytes; records of an unknown key or type are passed
// over; a repeated key replaces the whole earlier value; a later image replaces an earlier one.
TEST(PackageTest, ValuesAreCutAndUnknownRecordsSkipped) {
    const std::string long_value(300, 'v');
    PackageBytes package;
    package.key("generation", long_value)
        .key("colour", "blue")
        .record(3, std::vector<uint8_t>(40, 0xAB))
        .key("firmware", "10.20.30")
        .key("firmware", "1.2")
        .key(std::string(100, 'k'), "a key without its NUL")
        .image(image_of(1))
        .image(image_of(3));
    package_info info{};
    ASSERT_EQ(read(package.bytes(), &info), 0);
    EXPECT_EQ(std::string(info.generation), long_value.substr(0, 127));
    EXPECT_STREQ(info.platform_type, "");
    // The earlier value 10.20.30 is longer than 1.2, so this also shows that none of its tail is
    // left behind.
    EXPECT_STREQ(info.firmware_version, "1.2");
    // image_of adds a 24-byte header to its payload: 24 + 3 = 27 for the second image, where the
    // first would have given 25.
    EXPECT_EQ(info.image_size, 27u);
}

struct DamagedCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// The body stays at 120 zero bytes whatever length is announced, so only the length field is
// damaged. With 119 the record stops one byte early and leaves a stray byte that cannot be a
// record header; with 121 it reaches one byte past the package.
std::vector<uint8_t> with_key_record_length(int64_t length) {
    PackageBytes package;
    package.record(1, std::vector<uint8_t>(120, 0), length);
    return package.bytes();
}

std::vector<DamagedCase> damaged_cases() {
    // Dropping the last byte leaves 267, one less than the header needs, with the magic still
    // intact.
    std::vector<uint8_t> short_package = PackageBytes().bytes();
    short_package.pop_back();
    std::vector<uint8_t> wrong_magic = PackageBytes().bytes();
    wrong_magic[3] = 'X';
    std::vector<uint8_t> cut_header = PackageBytes().key("firmware", "1.0").bytes();
    cut_header.insert(cut_header.end(), 23, 0);  // a record header one byte short
    return {
        {"shorter_than_the_header", short_package},
        {"wrong_magic", wrong_magic},
        {"record_ends_one_byte_before_the_end", with_key_record_length(119)},
        {"record_ends_one_byte_after_the_end", with_key_record_length(121)},
        {"length_near_4_gib", with_key_record_length(0xFFFFFFFF)},
        {"record_header_cut", cut_header},
        {"key_record_under_100_bytes", PackageBytes().record(1, std::vector<uint8_t>(99, 0)).bytes()},
        {"image_record_under_255_bytes", PackageBytes().record(2, std::vector<uint8_t>(254, 0)).bytes()},
    };
}

TEST(PackageTest, DamagedPackagesAreRefused) {
    // The same record with its true length is fine.
    package_info info{};
    // This baseline shows that a refusal of 119 or 121 comes from the length alone, since a record
    // of 120 zero bytes with an empty key name parses.
    ASSERT_EQ(read(with_key_record_length(120), &info), 0);
    for (const DamagedCase& c : damaged_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.bytes, &info), -1);
        // Each damaged package must also be refused by the public call, which reports the parser's
        // -1 as an invalid parameter.
        irvos_fwupgrade_metadata_t metadata{};
        EXPECT_EQ(irvos_fwupgrade_get_package_metadata(c.bytes.data(), c.bytes.size(), &metadata),
                  IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    }
}

TEST(PackageTest, PackageMetadataIgnoresTheFormatVersion) {
    for (const char* version : {"100", "200"}) {
        SCOPED_TRACE(version);
        PackageBytes package(version);
        package.metadata("MRV4", "MRV4-PT", std::string(200, '9')).image(image_of(10));
        irvos_fwupgrade_metadata_t metadata;
        // The fields hold no NUL beforehand, so the string comparisons below pass only if the call
        // terminates what it writes.
        std::memset(&metadata, 'x', sizeof metadata);
        ASSERT_EQ(irvos_fwupgrade_get_package_metadata(package.bytes().data(), package.bytes().size(), &metadata),
                  IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_STREQ(metadata.generation, "MRV4");
        EXPECT_STREQ(metadata.platform_type, "MRV4-PT");
        // The 200 nines are cut to 127 characters, which shows that the cut value still ends in
        // NUL.
        EXPECT_EQ(std::string(metadata.firmware_version), std::string(127, '9'));
    }
    // This package is valid, so each refusal below comes from its one bad argument: null bytes, a
    // size of zero or a null result.
    const PackageBytes package;
    irvos_fwupgrade_metadata_t metadata{};
    EXPECT_EQ(irvos_fwupgrade_get_package_metadata(nullptr, 268, &metadata), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_get_package_metadata(package.bytes().data(), 0, &metadata),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_fwupgrade_get_package_metadata(package.bytes().data(), 268, nullptr),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace irvos::fwupgrade::testing
