// A package is for a tracker when generation and platform type are the same texts and its
// firmware is newer, versions compared as numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vys/modules/fw_upgrade/package_match.h"

namespace irvos::fwupgrade {
namespace {

// Two table-driven tests feed fixed version texts and metadata pairs to the matching code and
// compare each outcome with the one its row expects. This helper builds both sides of a pair for
// the second test. It starts from a zeroed struct and copies at most one byte less than a field
// holds, so even a text that fills the field still ends in NUL.
irvos_fwupgrade_metadata_t metadata(const char* generation, const char* platform_type, const char* version) {
    irvos_fwupgrade_metadata_t m{};
    std::strncpy(m.generation, generation, sizeof m.generation - 1);
    std::strncpy(m.platform_type, platform_type, sizeof m.platform_type - 1);
    std::strncpy(m.firmware_version, version, sizeof m.firmware_version - 1);
    return m;
}

TEST(FirmwareVersion, NumbersAreComparedOneByOne) {
    struct Case {
        const char* a;
        const char* b;
        bool a_greater;
    };
    const Case cases[] = {
        {"1.10.0.0", "1.2.0.0", true}, {"1.2.0.0", "1.10.0.0", false}, {"1.10", "1.10.0.0", false},
        {"1.10.0.0", "1.10", false},   {"1.10.0.1", "1.10", true},     {"0.0.0.1", "", true},
        {"", "0.0.0.0", false},        {"2", "1.99.99.99", true},      {"1.2.3.4.5", "1.2.3.4", false},
        {"1.2beta.7", "1.2", false},   {"1.1", "1.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(version_greater(parse_firmware_version(c.a), parse_firmware_version(c.b)), c.a_greater);
    }
    // The table proves only the ordering; this pins where the numbers land, the first in parts[0]
    // and the fourth in parts[3].
    const FirmwareVersion read = parse_firmware_version("3.14.15.92");
    EXPECT_EQ(read.parts[0], 3u);
    EXPECT_EQ(read.parts[3], 92u);
}

TEST(PackageMatch, SameTrackerAndNewerFirmwareOnly) {
    struct Case {
        const char* name;
        irvos_fwupgrade_metadata_t tracker;
        irvos_fwupgrade_metadata_t package;
        PackageFit fit;
    };
    // The tracker comes first, then the package. The rows for another tracker carry a much newer
    // 9.0, so their result can come only from the differing text.
    const Case cases[] = {
        {"newer", metadata("Morv", "MRV4-PT", "2.3.0"), metadata("Morv", "MRV4-PT", "2.4.0"), PackageFit::kFits},
        {"numbers_not_text", metadata("Morv", "MRV4-PT", "1.2"), metadata("Morv", "MRV4-PT", "1.10.0.0"),
         PackageFit::kFits},
        {"missing_parts_are_zero", metadata("Morv", "MRV4-PT", "1.10"), metadata("Morv", "MRV4-PT", "1.10.0.0"),
         PackageFit::kNotNewer},
        {"older", metadata("Morv", "MRV4-PT", "1.10"), metadata("Morv", "MRV4-PT", "1.9.9"), PackageFit::kNotNewer},
        {"firmware_loader_reports_no_version", metadata("Morv", "MRV4-PT", ""), metadata("Morv", "MRV4-PT", "0.0.0.1"),
         PackageFit::kFits},
        {"other_platform_type", metadata("Morv", "MRV4-PT", "1.0"), metadata("Morv", "MRV5-PT", "9.0"),
         PackageFit::kOtherTracker},
        {"other_generation", metadata("Morv", "MRV4-PT", "1.0"), metadata("MRV4", "MRV4-PT", "9.0"),
         PackageFit::kOtherTracker},
        {"texts_compared_exactly", metadata("Morv", "MRV4-PT", "1.0"), metadata("Morv", "mrv4-pt", "9.0"),
         PackageFit::kOtherTracker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(package_fit(c.tracker, c.package), c.fit);
    }
}

}  // namespace
}  // namespace irvos::fwupgrade
