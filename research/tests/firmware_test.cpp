// The firmware calls' own logic: the version comparison, the compatibility of metadata, the
// support test, and where the firmware upgrade library is looked for. The test program holds the
// research layer itself, so the library is looked for beside the program, where there is none.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "research/internal/firmware_settings.h"
#include "research/internal/firmware_upgrade.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

// The tracker's own version comes first and the package's second, so NEWER and OLDER in the
// expected value speak of the package.
struct VersionCase {
    const char* current;
    const char* package;
    int32_t expected;
};

TEST(FirmwareVersionTest, ComparesMajorMinorAndRevisionAsNumbers) {
    // In the first row 10 beats 2 as a number, though as text "1.10.0" would sort before "1.2.3".
    // The last row shows that two equal texts count as the same version even when they hold no
    // number, while "1.2" against a full version is unknown.
    const VersionCase cases[] = {
        {"1.2.3", "1.10.0", IRVOS_RESEARCH_FIRMWARE_PACKAGE_NEWER},
        {"1.2.3", "1.2.3", IRVOS_RESEARCH_FIRMWARE_VERSION_SAME},
        {"1.2", "1.2.3", IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN},
        {"2.0.0", "1.9.9", IRVOS_RESEARCH_FIRMWARE_PACKAGE_OLDER},
        {"1.2.3-rc1", "1.2.3", IRVOS_RESEARCH_FIRMWARE_VERSION_SAME},  // text after the revision is not read
        {"1.2.x", "1.2.3", IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN},
        {"1.2.99999999999", "1.2.3", IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN},  // no int holds it
        {"", "", IRVOS_RESEARCH_FIRMWARE_VERSION_SAME},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(compare_versions(c.current, c.package), c.expected) << c.current << " / " << c.package;
    }
}

// Metadata as the fake library functions below hand it out.
irvos_fwupgrade_metadata_t tracker_side;
irvos_fwupgrade_metadata_t package_side;
// Shared by the tests through fake_package_metadata. A test that sets an error has to put NO_ERROR
// back, because globals outlive the test.
irvos_fwupgrade_error_t package_result = IRVOS_FWUPGRADE_ERROR_NO_ERROR;

// The record is cleared first so that nothing of an earlier row remains. strcpy checks no length,
// so each text must fit its array with the ending zero.
void set(irvos_fwupgrade_metadata_t* metadata, const char* generation, const char* platform, const char* version) {
    *metadata = {};
    std::strcpy(metadata->generation, generation);
    std::strcpy(metadata->platform_type, platform);
    std::strcpy(metadata->firmware_version, version);
}

// The context is ignored, which lets the tests pass nullptr for it.
irvos_fwupgrade_error_t fake_tracker_metadata(irvos_fwupgrade_context_t*, irvos_fwupgrade_metadata_t* metadata) {
    *metadata = tracker_side;
    return IRVOS_FWUPGRADE_ERROR_NO_ERROR;
}

// The metadata is filled in even when the result is an error, so the code under test has to go by
// the result and not by what the record holds.
irvos_fwupgrade_error_t fake_package_metadata(const void*, size_t, irvos_fwupgrade_metadata_t* metadata) {
    *metadata = package_side;
    return package_result;
}

struct CompatibilityCase {
    const char* generation;
    const char* platform;
    const char* version;
    int32_t compatible;
    int32_t comparison;
};

TEST(FirmwareCompatibilityTest, GenerationAndPlatformTypeMustBothMatch) {
    set(&tracker_side, "MRV4", "MRV4-PT", "2.3.0");
    // One field differs at a time: the platform type in the second row, the generation in the
    // third. The third also has the tracker's version, 2.3.0, yet expects UNKNOWN and not SAME:
    // versions are compared only for a compatible package.
    const CompatibilityCase cases[] = {
        {"MRV4", "MRV4-PT", "2.4.0", 1, IRVOS_RESEARCH_FIRMWARE_PACKAGE_NEWER},
        {"MRV4", "MRV4-XX", "2.4.0", 0, IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN},
        {"MRV5", "MRV4-PT", "2.3.0", 0, IRVOS_RESEARCH_FIRMWARE_VERSION_UNKNOWN},
        {"MRV4", "MRV4-PT", "2.2.9", 1, IRVOS_RESEARCH_FIRMWARE_PACKAGE_OLDER},
    };
    const uint8_t bytes[1] = {0};
    for (const CompatibilityCase& c : cases) {
        set(&package_side, c.generation, c.platform, c.version);
        // A new record for each row, so a field the call failed to write cannot pass with the
        // previous row's value.
        IrvosResearchFirmwareCompatibility record{};
        ASSERT_EQ(check_package_compatibility(nullptr, bytes, sizeof bytes, &record, fake_tracker_metadata,
                                              fake_package_metadata),
                  IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_EQ(record.compatible, c.compatible) << c.generation << " " << c.platform;
        EXPECT_EQ(record.version_comparison, c.comparison) << c.generation << " " << c.platform;
        // Both version texts are expected for incompatible packages too.
        EXPECT_STREQ(record.current_firmware_version, "2.3.0");
        EXPECT_STREQ(record.package_firmware_version, c.version);
    }
}

TEST(FirmwareCompatibilityTest, AnUnreadablePackageAnswersItsErrorAndLeavesTheRecordAlone) {
    set(&tracker_side, "MRV4", "MRV4-PT", "2.3.0");
    package_result = IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER;
    IrvosResearchFirmwareCompatibility record{};
    // 7 is neither of the two answers, 0 and 1, so a write of either one would show.
    record.compatible = 7;
    const uint8_t bytes[1] = {0};
    EXPECT_EQ(check_package_compatibility(nullptr, bytes, sizeof bytes, &record, fake_tracker_metadata,
                                          fake_package_metadata),
              IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    // Reached even if the check above fails, since EXPECT does not leave the test as ASSERT would.
    package_result = IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    EXPECT_EQ(record.compatible, 7);
    EXPECT_STREQ(record.current_firmware_version, "");
}

TEST(FirmwareSettingsTest, TenModelCodesAreRefusedAndPausesFallBackToTheirDefaults) {
    EXPECT_TRUE(is_not_supported_serial("MRV10-000000001"));
    EXPECT_TRUE(is_not_supported_serial("MRV19-000000001"));
    EXPECT_FALSE(is_not_supported_serial("MRV40-000000001"));
    // The text is the beginning of listed codes such as MRV10 but holds none of them whole, so it
    // does not match.
    EXPECT_FALSE(is_not_supported_serial("MRV1"));
    std::string codes = settings::value(kNotSupportedSerialPrefixes);
    // Codes are separated by commas, so nine commas mean ten codes.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ',') + 1, 10);

    setenv(kFirmwareUpgradeRetryMs.env, "25", 1);
    EXPECT_EQ(firmware_wait_ms(kFirmwareUpgradeRetryMs), 25);
    // Empty, negative, with a unit, and too large: each gives the default of 1000, neither the 25
    // set before nor a nearest limit.
    for (const char* bad : {"", "-1", "2s", "9999999"}) {
        setenv(kFirmwareUpgradeRetryMs.env, bad, 1);
        EXPECT_EQ(firmware_wait_ms(kFirmwareUpgradeRetryMs), 1000) << bad;
    }
    unsetenv(kFirmwareUpgradeRetryMs.env);
    EXPECT_EQ(firmware_wait_ms(kFirmwareUpgradeSettleMs), 2000);
}

TEST(FirmwareLibraryPathTest, TheLibraryIsLookedForBesideTheModuleHoldingTheResearchLayer) {
    // Here that module is the test program itself.
    const std::string path = firmware_library_path();
    // ASSERT, because front() below must not be called on an empty string.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(std::filesystem::path(path).filename(), kFirmwareLibraryName);
    // Compares the folders themselves and not their spelling, so a symbolic link in the path does
    // no harm.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(path).parent_path(),
                                            std::filesystem::canonical("/proc/self/exe").parent_path()));
}

// A test calls connect() first, which chooses the model by its serial number, and then call_both()
// with the one status both calls should give.
class FirmwareCallsTest : public EmulatedTrackerTest {
protected:
    // Runs both calls; then a connection failure of an address nobody serves is logged, after
    // whatever the calls logged.
    void call_both(IrvosResearchStatus expected) {
        IrvosResearchFirmwareCompatibility record{};
        EXPECT_EQ(qalvo_check_firmware_package_compatibility(tracker_, package_.data(), package_.size(), &record),
                  expected);
        EXPECT_EQ(qalvo_upgrade_firmware(tracker_, package_.data(), package_.size()), expected);
        EXPECT_EQ(record.compatible, 0);
        IrvosResearchEyeTracker nobody = nullptr;
        EXPECT_NE(qalvo_get_eyetracker("irvos-itp://IRVOS-NOBODY", &nobody), QALVO_STATUS_OK);
        // Once this line has arrived, a count of zero for an earlier line means it was not logged,
        // rather than that it is still on its way.
        ASSERT_TRUE(log().wait_for_line("Failed to connect to irvos-itp://IRVOS-NOBODY")) << log().all();
    }

    // Round brackets give 300 bytes of value 1; curly ones would list two elements.
    std::vector<uint8_t> package_ = std::vector<uint8_t>(300, 1);
};

// A listed model is refused before the library is looked for.
TEST_F(FirmwareCallsTest, AListedModelIsRefusedWithoutLoadingTheLibrary) {
    connect("MRV12-000000140");
    call_both(QALVO_STATUS_FWUPGRADE_NOT_SUPPORTED);
    EXPECT_EQ(log().count_containing("Firmware upgrade library"), 0u) << log().all();
}

// Any other model goes on to load it; there is none beside the test program.
TEST_F(FirmwareCallsTest, WithoutTheLibraryBesideTheModuleBothCallsAnswer11AndSayWhy) {
    connect("MRV40-000000141");
    call_both(QALVO_STATUS_INVALID_OPERATION);
    const std::string line = "Firmware upgrade library " + firmware_library_path() + " not loaded: ";
    // One line from each call: the failed load in the first does not keep the second from trying
    // and logging again.
    EXPECT_EQ(log().count_containing(line), 2u) << log().all();
}

TEST_F(FirmwareCallsTest, MissingArgumentsAnswer10AndAStoppedLibrary16) {
    connect();
    IrvosResearchFirmwareCompatibility record{};
    // Each call here spoils a single argument and keeps the others valid, so the status can only
    // come from that one.
    EXPECT_EQ(qalvo_check_firmware_package_compatibility(tracker_, nullptr, 10, &record), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_check_firmware_package_compatibility(tracker_, package_.data(), 0, &record),
              QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_check_firmware_package_compatibility(tracker_, package_.data(), package_.size(), nullptr),
              QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_research_check_firmware_package_compatibility(nullptr, package_.data(), package_.size(), &record),
              QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_upgrade_firmware(tracker_, package_.data(), 0), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_research_upgrade_firmware(nullptr, package_.data(), package_.size()), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(log().count_containing("Firmware upgrade library "), 0u);
    // Stopped last, as the checks above need a running library. The arguments after it are valid
    // ones, so the answer comes from the stopped state.
    stop();
    EXPECT_EQ(qalvo_upgrade_firmware(tracker_, package_.data(), package_.size()), QALVO_STATUS_NOT_INITIALIZED);
}

}  // namespace
}  // namespace irvos::research::testing
