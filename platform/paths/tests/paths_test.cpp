/*
 * Checks how the path functions choose between an environment override and their default. The
 * environment is shared by the whole process, so the tests set variables, call the functions,
 * which read them anew on each call, and rely on the fixture to clear the overrides afterwards.
 * Defaults that depend on the installation are worked out from the test's own executable.
 */
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class PathsTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so an override cannot leak into the next test. HOME and
    // XDG_STATE_HOME are not cleared here; the test that changes them puts them back.
    void TearDown() override {
        unsetenv("IRVOS_RUN_DIR");
        unsetenv("IRVOS_APP_SUPPORT_DIR");
        unsetenv("IRVOS_ENGINE_DIR");
        unsetenv("IRVOS_CONFIG_APP");
        unsetenv("IRVOS_PREFERENCES_APP");
        unsetenv("IRVOS_PREFERENCE_PANE");
        unsetenv("IRVOS_CRASH_DIR");
    }
};

TEST_F(PathsTest, DefaultsAreTheSystemFolders) {
    // The caller's environment may already hold overrides, which would hide the defaults.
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
    // This relies on the test binary being named paths_test, because the file is looked up in the
    // folder of the running program.
    EXPECT_TRUE(std::filesystem::exists(irvos::paths::engine_dir() / "paths_test"));
}

TEST_F(PathsTest, ProgramsDefaultToTheInstalledProgramFolderAndFollowTheirOverrides) {
    // This test program holds the layer itself, so the folder is found from it.
    const std::filesystem::path programs =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / IRVOS_LIBDIR_TO_BINDIR).lexically_normal();
    EXPECT_EQ(irvos::paths::config_app_program(), programs / "irvos-config");
    EXPECT_EQ(irvos::paths::preferences_app_program(), programs / "irvos-preferences");
    // The space in the value shows that an override is taken whole as a path and not split like a
    // command line.
    setenv("IRVOS_CONFIG_APP", "/tmp/stub config", 1);
    setenv("IRVOS_PREFERENCES_APP", "/tmp/stub prefs", 1);
    EXPECT_EQ(irvos::paths::config_app_program(), "/tmp/stub config");
    EXPECT_EQ(irvos::paths::preferences_app_program(), "/tmp/stub prefs");
}

TEST_F(PathsTest, ThePreferencePaneIsInTheInstalledLibraryFolderUnlessOverridden) {
    const std::filesystem::path programs =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / IRVOS_LIBDIR_TO_BINDIR).lexically_normal();
    // The library folder is reached from the program folder and normalised, so the expected path
    // has to be built in the same two steps to compare equal.
    EXPECT_EQ(irvos::paths::preference_pane_plugin(),
              (programs / IRVOS_BINDIR_TO_LIBDIR).lexically_normal() / "irvos" / "irvos-preferences-pane.so");
    setenv("IRVOS_PREFERENCE_PANE", "/opt/pane.so", 1);
    EXPECT_EQ(irvos::paths::preference_pane_plugin(), "/opt/pane.so");
}

TEST_F(PathsTest, CrashFolderIsTheOverrideOrTheUsersStateFolder) {
    // One row of the table; a null variable is unset for that row, which differs from setting it
    // to an empty string.
    struct Case {
        const char* crash_dir;
        const char* state_home;
        const char* home;
        const char* expected;
    };
    // The rows step down the order of precedence: the override beats everything, then an absolute
    // state folder, then the home folder. The third row has a relative state folder, which is
    // passed over in favour of home.
    const Case cases[] = {
        {"/tmp/crashes-x", "/tmp/state-x", "/tmp/home-x", "/tmp/crashes-x"},
        {nullptr, "/tmp/state-x", "/tmp/home-x", "/tmp/state-x/irvos/crashes"},
        {nullptr, "relative/state", "/tmp/home-x", "/tmp/home-x/.local/state/irvos/crashes"},
        {nullptr, nullptr, "/tmp/home-x", "/tmp/home-x/.local/state/irvos/crashes"},
    };
    const char* saved_home = std::getenv("HOME");
    // The value is copied because later setenv calls may invalidate the pointer from getenv; the
    // pointer itself then serves only to tell unset from set.
    const std::string home_before = saved_home != nullptr ? saved_home : "";
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    const std::string state_before = saved_state != nullptr ? saved_state : "";
    const auto set_or_unset = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share one assertion.
        SCOPED_TRACE(c.expected);
        set_or_unset("IRVOS_CRASH_DIR", c.crash_dir);
        set_or_unset("XDG_STATE_HOME", c.state_home);
        set_or_unset("HOME", c.home);
        EXPECT_EQ(irvos::paths::crash_dir(), c.expected);
    }
    // A variable that was unset before is unset again and not left as an empty string.
    set_or_unset("HOME", saved_home != nullptr ? home_before.c_str() : nullptr);
    set_or_unset("XDG_STATE_HOME", saved_state != nullptr ? state_before.c_str() : nullptr);
}

}  // namespace
