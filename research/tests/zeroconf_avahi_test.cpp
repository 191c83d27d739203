// The zero-configuration browser on a real Avahi daemon (a private one on the loopback interface):
// a tracker service published there is reported with its IPv4 address.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "research/internal/browsers.h"
#include "testing/private_avahi/private_avahi.h"

namespace {

// Publishes a host address and a service on a private Avahi daemon, then polls the browser until
// the expected address is reported or 30 seconds pass. The browser's callback takes no user data,
// so the reports are collected in this file-level list.
std::vector<std::pair<std::string, std::string>> reported;

void capture(const char* address, const char* found_by) { reported.emplace_back(address, found_by); }

TEST(ResearchZeroconfOnAvahi, APublishedTrackerIsReportedWithItsAddress) {
    irvos::testing::PrivateAvahi avahi;
    // Where the private daemon cannot run, the test is skipped with the reason instead of failing.
    if (!avahi.unavailable().empty()) {
        GTEST_SKIP() << avahi.unavailable();
    }
    ASSERT_TRUE(avahi.publish_address("irvos-tracker-38.local", "127.78.38.40"));
    ASSERT_TRUE(avahi.publish_service("Tracker 38", "_ietserver._tcp", "irvos-tracker-38.local", 4455));
    reported.clear();
    std::unique_ptr<EyeTrackerBrowser> browser = zeroconfbrowser_create(capture);
    ASSERT_NE(browser, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::pair<std::string, std::string> wanted{"iet-tcp://127.78.38.40", kZeroconfBrowserName};
    // Discovery may take several polls, so an empty poll is no failure; a timeout shows up in the
    // check after the loop.
    while (std::find(reported.begin(), reported.end(), wanted) == reported.end() &&
           std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    }
    EXPECT_NE(std::find(reported.begin(), reported.end(), wanted), reported.end());
    // Repeats of the wanted pair are accepted, but one report with another address or browser name
    // fails the test.
    for (const auto& [address, found_by] : reported) {
        EXPECT_EQ(address, wanted.first);
        EXPECT_EQ(found_by, wanted.second);
    }
}

}  // namespace
