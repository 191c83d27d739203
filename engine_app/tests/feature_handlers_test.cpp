// The engine's feature handlers against a configuration database of the test's own: profiles
// as clients see them, display information by serial number, and which URLs may be opened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/device_cache.h"
#include "common/persistence_manager.h"
#include "common/tests/failing_thread_starts.h"
#include "engine_app/feature_handlers.h"
#include "modules/discovery/tests/run_dir.h"

namespace irvos::engine {
namespace {

class FeatureHandlers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The handlers' databases follow databasePath, computed once per process.
        static irvos::testing::TempRunDir support;
        std::filesystem::create_directories(support.path() / "Irvos" / "Preferences");
        setenv("IRVOS_APP_SUPPORT_DIR", support.path().c_str(), 1);
        setenv("IRVOS_DISPLAYS", "id=7,x=1920,y=0,width=1280,height=1024,width_mm=338,height_mm=270", 1);
        database_ = PersistenceManager::create(PersistenceManager::databasePath());
        database_->createDatabase();
    }
    void SetUp() override {
        for (const auto& profile : database_->listProfiles()) database_->deleteProfile(profile->name(), profile->correction());
        database_->clearActiveProfile();
    }

    static std::vector<vys_profile_t> listed() {
        std::vector<vys_profile_t> profiles;
        EXPECT_TRUE(listProfiles(
            &profiles, [](void* list, const vys_profile_t* p) { static_cast<std::vector<vys_profile_t>*>(list)->push_back(*p); },
            nullptr, nullptr));
        return profiles;
    }

    static inline std::shared_ptr<PersistenceManager> database_;
};

TEST_F(FeatureHandlers, ProfilesCarryOnlyKnownCorrectionsAndNoTrackedEyes) {
    ASSERT_NE(database_->createProfile("Ada", 1), 0);
    ASSERT_NE(database_->createProfile("Odd", 5), 0);
    const std::vector<vys_profile_t> profiles = listed();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_STREQ(profiles[0].name, "Ada");
    EXPECT_EQ(profiles[0].correction, 1u);
    EXPECT_STREQ(profiles[1].name, "Odd");
    EXPECT_EQ(profiles[1].correction, 0u);
    EXPECT_EQ(profiles[1].tracked_eyes, 0u);

    vys_profile_t current{};
    EXPECT_FALSE(getCurrentProfile(&current, nullptr));  // none active
    vys_profile_t chosen{};
    std::strcpy(chosen.name, "Odd");
    chosen.correction = 7;
    chosen.tracked_eyes = 2;
    ASSERT_TRUE(setCurrentProfile(&chosen, nullptr));
    EXPECT_EQ(database_->getActiveProfile()->correction(), 0);
    ASSERT_TRUE(getCurrentProfile(&current, nullptr));
    EXPECT_STREQ(current.name, "Odd");
    EXPECT_EQ(current.correction, 0u);
    // The same profile again is still a write.
    EXPECT_TRUE(setCurrentProfile(&chosen, nullptr));
    EXPECT_FALSE(setCurrentProfile(nullptr, nullptr));
    EXPECT_FALSE(getCurrentProfile(nullptr, nullptr));
}

TEST_F(FeatureHandlers, ALongProfileNameIsCutBeforeACharacterThatWouldNotFitWhole) {
    // 62 ASCII bytes, then a two-byte character that would end past the 63 bytes of the record.
    const std::string name = std::string(62, 'a').append("\xC3\xA9").append("z");
    ASSERT_NE(database_->createProfile(name, 0), 0);
    const std::vector<vys_profile_t> profiles = listed();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(std::string(profiles[0].name), std::string(62, 'a'));
}

TEST_F(FeatureHandlers, DisplayInformationBySerialNumberHasBoundsOnlyWhileTheDisplayIsActive) {
    struct Case {
        const char* serial;
        int64_t display;
        bool active;
    };
    ASSERT_NE(database_->setSelectedDisplayForTracker("ACTIVE-1", 7, 338, 270, 0.0F), 0);
    ASSERT_NE(database_->setSelectedDisplayForTracker("GONE-1", 9, 527, 296, 0.0F), 0);
    for (const Case& c : {Case{"ACTIVE-1", 7, true}, Case{"GONE-1", 9, false}}) {
        SCOPED_TRACE(c.serial);
        vys_display_info_t info{};
        // No URL: the serial number alone must do, without opening any device.
        ASSERT_TRUE(getDisplayInfo2(nullptr, c.serial, &info, nullptr));
        EXPECT_STREQ(info.display_id, std::to_string(c.display).c_str());
        EXPECT_EQ(info.virtual_bounds_validity, c.active ? 1u : 0u);
        if (c.active) {
            EXPECT_EQ(info.physical_size_mm_xy[0], 338u);
            EXPECT_EQ(info.virtual_bounds_px.left, 1920);
            EXPECT_EQ(info.virtual_bounds_px.width, 1280);
            EXPECT_EQ(info.virtual_bounds_px.height, 1024);
        }
    }
    vys_display_info_t none{};
    EXPECT_FALSE(getDisplayInfo2(nullptr, "NO-DISPLAY", &none, nullptr));
    EXPECT_FALSE(getDisplayInfo2(nullptr, nullptr, &none, nullptr));
}

TEST_F(FeatureHandlers, OnlyUrlsTheDeviceManagerListsAreOpenedAndNeverPlugInUrls) {
    std::vector<std::string> asked;
    set_known_device_check([&](const char* url) {
        asked.emplace_back(url);
        return true;  // even a check that knows every URL never lets a plug-in URL through
    });
    vys_feature_handler_get_display_info_data_t info{};
    EXPECT_FALSE(getDisplayInfo("irvos-custom:///tmp/libevil.so", &info, nullptr));
    vys_display_info_t info2{};
    EXPECT_FALSE(getDisplayInfo2("irvos-custom:///tmp/libevil.so", nullptr, &info2, nullptr));
    EXPECT_TRUE(asked.empty());

    set_known_device_check([&](const char* url) {
        asked.emplace_back(url);
        return false;
    });
    EXPECT_FALSE(getDisplayInfo("irvos-itp://IRVOS-UNKNOWN", &info, nullptr));
    EXPECT_EQ(asked, std::vector<std::string>{"irvos-itp://IRVOS-UNKNOWN"});
    set_known_device_check(nullptr);
    EXPECT_FALSE(getDisplayInfo("irvos-itp://IRVOS-UNKNOWN", &info, nullptr));
}

// The handlers run on the servers' threads: a device that cannot be opened for a reason of the
// system's (no thread can be started for it) gives no display information, and nothing escapes.
TEST_F(FeatureHandlers, ADeviceThatCannotBeOpenedForAnyReasonGivesNoDisplayInformation) {
    ASSERT_NE(database_->setSelectedDisplayForTracker("MRV40-000000105", 7, 338, 270, 0.0F), 0);
    set_known_device_check([](const char*) { return true; });
    ASSERT_NE(DeviceCache::api(), nullptr);  // the cache and its queue exist before threads fail
    {
        irvos::common::testing::FailingThreadStarts failing("devicecache");
        vys_feature_handler_get_display_info_data_t info{};
        EXPECT_FALSE(getDisplayInfo("irvos-itp://IRVOS-MRV40-000000105", &info, nullptr));
        vys_display_info_t info2{};
        EXPECT_FALSE(getDisplayInfo2("irvos-itp://IRVOS-MRV40-000000105", nullptr, &info2, nullptr));
    }
    set_known_device_check(nullptr);
}

TEST_F(FeatureHandlers, ConfigToolValuesOutsideTheTableLaunchNothingAndSucceed) {
    // 8 and above never reach the handler from the core; the handler still answers them.
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(launchConfigTool("irvos-itp://IRVOS-X", 9, nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown config tool: 9\n");
    EXPECT_FALSE(launchConfigTool(nullptr, 0, nullptr));
}

// A system service would start the application under its own account, away from the asking
// user's desktop: every tool is refused, which the core answers as a failed operation.
TEST_F(FeatureHandlers, AsASystemServiceNoConfigToolIsLaunched) {
    setenv("IRVOS_ENGINE_SYSTEM_SERVICE", "1", 1);
    for (vys_config_tool_t tool = 0; tool < 8; ++tool) {
        SCOPED_TRACE(tool);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(launchConfigTool("irvos-itp://IRVOS-X", tool, nullptr));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("Config tool ") + config_tool_flow(tool) +
                      " not launched: the engine runs as a system service and cannot start programs on a user's "
                      "desktop\n");
    }
    unsetenv("IRVOS_ENGINE_SYSTEM_SERVICE");
}

}  // namespace
}  // namespace irvos::engine
