// Launching the configuration application and the preference host: a stub program stands in
// for both and records how it was started.
#include "common/app_launcher.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/alert_presenter.h"
#include "common/tests/config_folder.h"
#include "modules/discovery/tests/run_dir.h"

namespace {

namespace fs = std::filesystem;
using irvos::common::testing::LogCapture;
using irvos::common::testing::TempFolder;
using irvos::testing::TempRunDir;

constexpr char kListed[] = "irvos-itp://IRVOS-MRV40-000000131";

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    return fields;
}

class AppLauncherTest : public ::testing::Test {
protected:
    AppLauncherTest() {
        run_dir_.add("IRVOS-MRV40-000000131");
        // Programs of this test's own, so that a child of another test still running (one
        // runs at a time per program) never stands in this test's way.
        fs::create_symlink(IRVOS_LAUNCH_STUB, config_app_);
        fs::create_symlink(IRVOS_LAUNCH_STUB, preferences_app_);
        setenv("IRVOS_CONFIG_APP", config_app_.c_str(), 1);
        setenv("IRVOS_PREFERENCES_APP", preferences_app_.c_str(), 1);
        setenv("IRVOS_LAUNCH_RECORD", record_.c_str(), 1);
    }
    ~AppLauncherTest() override {
        unsetenv("IRVOS_CONFIG_APP");
        unsetenv("IRVOS_PREFERENCES_APP");
        unsetenv("IRVOS_LAUNCH_RECORD");
        unsetenv("IRVOS_LAUNCH_HOLD");
        irvos::common::set_alert_presenter({});
    }

    // The stub's first `count` starts, each as its fields (argument count, arguments, session,
    // inherited descriptors); fewer when they do not come in time.
    std::vector<std::vector<std::string>> starts(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::vector<std::string>> found;
        while (true) {
            found.clear();
            std::ifstream in(record_);
            for (std::string line; std::getline(in, line);) {
                found.push_back(split(line));
            }
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline) {
                return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    TempRunDir run_dir_;
    TempFolder folder_;
    LogCapture log_;
    const fs::path record_ = folder_.path() / "starts";
    const fs::path config_app_ = folder_.path() / "irvos-config";
    const fs::path preferences_app_ = folder_.path() / "irvos-preferences";
};

TEST_F(AppLauncherTest, TheConfigurationApplicationGetsExactlyTheFlowTheOptionAndTheUrl) {
    AppLauncher::launchConfig("-CT", kListed);
    const auto started = starts(1);
    ASSERT_EQ(started.size(), 1u);
    // On its own, as a desktop starts it: a session of its own, none of our descriptors.
    EXPECT_EQ(started[0], (std::vector<std::string>{"3", "-CT", "--url", kListed, "session", "fds=0"}));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AppLauncherTest, OnlyAUrlThatThisComputerListsReachesTheCommandLine) {
    const std::string refused[] = {
        "irvos-itp://IRVOS-MRV40-000000139",  // not listed
        "--help",
        "-CT",
        "/etc/passwd",
        "irvos-custom:///tmp/libplugin.so",
        "",
        std::string(kListed).append(" --x"),
    };
    const std::string line =
        std::string("Couldn't launch app at path: ")
            .append(config_app_.string())
            .append(". Reason: the device URL is not one of the listed trackers");
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        log_.clear();
        AppLauncher::launchConfig("-C", url);
        EXPECT_EQ(log_.lines(), std::vector<std::string>{line});
    }
    // Only the start that follows is recorded.
    AppLauncher::launchConfig("-S", kListed);
    const auto started = starts(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0][1], "-S");
}

TEST_F(AppLauncherTest, AMissingProgramIsLoggedWithItsPlainPath) {
    const fs::path config = folder_.path() / "Irvos Apps" / "irvos-config";
    const fs::path preferences = folder_.path() / "Irvos Apps" / "irvos-preferences";
    setenv("IRVOS_CONFIG_APP", config.c_str(), 1);
    setenv("IRVOS_PREFERENCES_APP", preferences.c_str(), 1);
    AppLauncher::launchConfig("-CT", kListed);
    AppLauncher::launchPreferences();
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "Couldn't launch app at path: " + config.string() + ". Reason: No such file or directory",
                                "Couldn't launch app at path: " + preferences.string() +
                                    ". Reason: No such file or directory",
                            }));
}

TEST_F(AppLauncherTest, TheFirstTrackerFoundGetsTheFlowAndWithoutOneTheUserIsTold) {
    std::vector<std::string> alerts;
    irvos::common::set_alert_presenter([&alerts](const std::string& message) { alerts.push_back(message); });
    fs::remove(run_dir_.path() / "IRVOS-MRV40-000000131");
    AppLauncher::launchConfigFlowForFirstDeviceFound("-N");
    EXPECT_EQ(alerts, std::vector<std::string>{"Device no longer connected"});

    run_dir_.add("IRVOS-MRV40-000000131");
    AppLauncher::launchConfigFlowForFirstDeviceFound("-N");
    const auto started = starts(1);
    ASSERT_EQ(started.size(), 1u);  // the start without a tracker never happened
    EXPECT_EQ(std::vector<std::string>(started[0].begin(), started[0].begin() + 4),
              (std::vector<std::string>{"3", "-N", "--url", kListed}));
    EXPECT_EQ(alerts.size(), 1u);
}

// Clients may ask again and again, from several threads at once: while the configuration
// application runs, no second one starts.
TEST_F(AppLauncherTest, WhileTheApplicationRunsFurtherRequestsStartNothingAndAreLogged) {
    const fs::path release = folder_.path() / "release";
    setenv("IRVOS_LAUNCH_HOLD", release.c_str(), 1);
    std::vector<std::thread> clients;
    for (int i = 0; i < 10; ++i) {
        clients.emplace_back([] { AppLauncher::launchConfig("-C", kListed); });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    ASSERT_EQ(starts(1).size(), 1u);
    const std::string refused = "Couldn't launch app at path: " + config_app_.string() +
                                ". Reason: it is already running (process ";
    const std::vector<std::string> lines = log_.lines();
    EXPECT_EQ(lines.size(), 9u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind(refused, 0), 0u) << line;
    }
    // Another program is not held back by it.
    AppLauncher::launchPreferences();
    ASSERT_EQ(starts(2).size(), 2u);

    // Once it has ended, the next request starts it again.
    ASSERT_FALSE(lines.empty());
    const pid_t running = std::stoi(lines[0].substr(refused.size()));
    std::ofstream(release).flush();  // the held programs end
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kill(running, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unsetenv("IRVOS_LAUNCH_HOLD");
    while (starts(0).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        AppLauncher::launchConfig("-T", kListed);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto started = starts(3);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[2][1], "-T");
}

TEST_F(AppLauncherTest, ThePreferenceHostStartsWithoutArguments) {
    AppLauncher::launchPreferences();
    const auto started = starts(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"0", "session", "fds=0"}));
}

}  // namespace
