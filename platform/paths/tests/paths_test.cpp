#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class PathsTest : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("IRVOS_RUN_DIR");
        unsetenv("IRVOS_APP_SUPPORT_DIR");
        unsetenv("IRVOS_ENGINE_DIR");
    }
};

TEST_F(PathsTest, DefaultsAreTheSystemFolders) {
    unsetenv("IRVOS_RUN_DIR");
    unsetenv("IRVOS_APP_SUPPORT_DIR");
    EXPECT_EQ(irvos::paths::run_dir(), "/var/run");
    EXPECT_EQ(irvos::paths::app_support_dir(), "/var/lib");
}

TEST_F(PathsTest, EnvironmentOverridesEachFolder) {
    setenv("IRVOS_RUN_DIR", "/tmp/run-x", 1);
    setenv("IRVOS_APP_SUPPORT_DIR", "/tmp/support-x", 1);
    setenv("IRVOS_ENGINE_DIR", "/tmp/engine-x", 1);
    EXPECT_EQ(irvos::paths::in_run_dir("IRVOS-ABC"), "/tmp/run-x/IRVOS-ABC");
    EXPECT_EQ(irvos::paths::app_support_dir(), "/tmp/support-x");
    EXPECT_EQ(irvos::paths::engine_dir(), "/tmp/engine-x");
}

TEST_F(PathsTest, EngineFolderDefaultsToTheExecutablesFolder) {
    unsetenv("IRVOS_ENGINE_DIR");
    EXPECT_TRUE(std::filesystem::exists(irvos::paths::engine_dir() / "paths_test"));
}

}  // namespace
