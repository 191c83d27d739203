// The update client against a local HTTP server and local files.
#include "platform/softwareupdate/software_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/softwareupdate/tests/feed_server.h"

namespace irvos::softwareupdate {
namespace {

using namespace std::chrono_literals;
using testing::FeedServer;
using Kind = CheckResult::Kind;

// Text order would put 2.10.0 before 2.9.9 and tell 2.1 from 2.1.0; the cases pin down both.
TEST(SoftwareUpdate, VersionsCompareByNumberNotByText) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"2.1.0", "2.1.0", 0}, {"2.10.0", "2.9.9", 1}, {"2.1", "2.1.0", 0},
                 {"2.1.0.1", "2.1.0", 1}, {"1.99.99", "2.0.0", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto a = parseVersion(c.a);
        const auto b = parseVersion(c.b);
        ASSERT_TRUE(a && b);
        const int order = compareVersions(*a, *b);
        // Reduces the result to -1, 0 or 1, since compareVersions promises only its sign.
        EXPECT_EQ((order > 0) - (order < 0), c.order);
    }
    // In turn: no text, an empty middle part, an empty last part, a letter, five numbers, ten
    // digits and a suffix.
    for (const char* bad : {"", "2..1", "2.1.", "v2.1", "1.2.3.4.5", "1234567890.1", "2.1-beta"}) {
        EXPECT_FALSE(parseVersion(bad)) << bad;
    }
}

// 127.0.0.1.example.com only begins like a loopback address, and ftp is refused even to loopback.
TEST(SoftwareUpdate, OnlyHttpsLoopbackHttpAndFileAddressesAreFetched) {
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {{"https://updates.example.com/feed/appcast.xml", true},
                 {"http://127.0.0.1:8080/appcast.xml", true},
                 {"http://localhost/appcast.xml", true},
                 {"http://[::1]:80/appcast.xml", true},
                 {"file:///var/lib/irvos/appcast.xml", true},
                 {"http://updates.example.com/appcast.xml", false},
                 {"http://127.0.0.1.example.com/appcast.xml", false},
                 {"ftp://127.0.0.1/appcast.xml", false},
                 {"not a url", false}};
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(isAllowedFeedAddress(c.address, &reason), c.allowed) << c.address << " " << reason;
    }
    // checkFeed has to apply the same rule itself, before a transfer starts; the error text tells
    // a refusal from a failed connection.
    const CheckResult refused = checkFeed("http://updates.example.com/appcast.xml", "2.1.0", 5s);
    EXPECT_EQ(refused.kind, Kind::failed);
    EXPECT_NE(refused.error.find("refused feed address"), std::string::npos) << refused.error;
}

TEST(SoftwareUpdate, TheFeedListsOneVersion) {
    std::string reason;
    // Takes in a comment, a blank line, blanks around =, a CRLF ending and a second version that
    // must lose to the first.
    EXPECT_EQ(parseFeed("# release line beta\n\nversion = 2.2.0\r\nversion=9.9.9\n", &reason), "2.2.0");
    EXPECT_FALSE(parseFeed("versions=2.2.0\n", &reason));
    EXPECT_EQ(reason, "the feed lists no version");
    EXPECT_FALSE(parseFeed("version=latest\n", &reason));
    EXPECT_EQ(reason, "the feed lists an invalid version");
}

TEST(SoftwareUpdate, AnHttpFeedTellsNewerOrUpToDate) {
    FeedServer server("version=2.2.0\n");
    const CheckResult newer = checkFeed(server.url("/appcast_beta.xml"), "2.1.0", 10s);
    EXPECT_EQ(newer.kind, Kind::newer) << newer.error;
    EXPECT_EQ(newer.version, "2.2.0");
    EXPECT_EQ(checkFeed(server.url("/appcast_beta.xml"), "2.2.0", 10s).kind, Kind::upToDate);
    // An older feed offers nothing: 2.2.0 against 3.0 compares as -1.
    EXPECT_EQ(checkFeed(server.url("/appcast_beta.xml"), "3.0", 10s).kind, Kind::upToDate);
    // One request for each of the three checks, so checkFeed didn't retry.
    EXPECT_EQ(server.requests(), 3);
}

TEST(SoftwareUpdate, AFileFeedIsReadAndAMissingOneFails) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("irvos-feed-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the check reads it.
    std::ofstream(folder / "appcast.xml") << "version=2.1.1\n";
    const std::string url = "file://" + (folder / "appcast.xml").string();
    EXPECT_EQ(checkFeed(url, "2.1.0", 5s).kind, Kind::newer);
    EXPECT_EQ(checkFeed("file://" + (folder / "gone.xml").string(), "2.1.0", 5s).kind, Kind::failed);
    std::filesystem::remove_all(folder);
}

TEST(SoftwareUpdate, AServerThatIsGoneOrNeverAnswersFails) {
    FeedServer gone("version=2.2.0\n");
    const std::string url = gone.url("/appcast.xml");
    // With the listener closed, the check fails on connecting and not on its 10 second limit.
    gone.stop();
    const CheckResult refused = checkFeed(url, "2.1.0", 10s);
    EXPECT_EQ(refused.kind, Kind::failed);
    EXPECT_FALSE(refused.error.empty());

    FeedServer hanging("", /*hang=*/true);
    const CheckResult timedOut = checkFeed(hanging.url("/appcast.xml"), "2.1.0", 300ms);
    EXPECT_EQ(timedOut.kind, Kind::failed);
    // The request did arrive, so the failure came from the 300 ms limit and not from connecting.
    EXPECT_EQ(hanging.requests(), 1);
}

TEST(SoftwareUpdate, ChecksRunOnTheirOwnThreadAndWithoutAFeedOnlyTheRequestSaysSo) {
    // An inherited variable would give the updater an address and start a real fetch.
    unsetenv("IRVOS_UPDATE_FEED");
    // told and reports are declared before the updater, so they outlive its threads. A second
    // report would make set_value throw.
    std::promise<CheckResult> told;
    int reports = 0;
    Updater updater("2.1.0", [&](const CheckResult& result) {
        ++reports;
        told.set_value(result);
    });
    EXPECT_FALSE(updater.feedAddress());
    updater.checkInBackground();
    EXPECT_EQ(reports, 0);
    updater.checkOnRequest();
    const CheckResult none = told.get_future().get();
    EXPECT_TRUE(none.onRequest);
    EXPECT_EQ(none.kind, Kind::failed);

    FeedServer hanging("", /*hang=*/true);
    std::promise<CheckResult> later;
    Updater slow("2.1.0", [&](const CheckResult& result) { later.set_value(result); }, 10s);
    slow.setFeedAddress(hanging.url("/appcast.xml"));
    slow.checkInBackground();  // returns while the server holds the request
    auto result = later.get_future();
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
    // Closes the held connection, which ends the fetch well before its 10 seconds.
    hanging.stop();
    EXPECT_EQ(result.get().kind, Kind::failed);
}

TEST(SoftwareUpdate, AnUpdaterThatGoesEndsTheChecksStillRunning) {
    FeedServer hanging("", /*hang=*/true);
    std::atomic<int> failures{0};
    {
        Updater updater("2.1.0", [&](const CheckResult& result) { failures += result.kind == Kind::failed; }, 60s);
        updater.setFeedAddress(hanging.url("/appcast.xml"));
        updater.checkInBackground();
        while (hanging.requests() < 1) std::this_thread::sleep_for(5ms);
    }  // returns within about a second although the server holds the request
    // The destructor joined the worker, so its report has been counted by now; without cancelling,
    // the fetch could have taken 60 seconds.
    EXPECT_EQ(failures.load(), 1);
}

TEST(SoftwareUpdate, TheFeedAddressSettingIsTheStartingAddress) {
    setenv("IRVOS_UPDATE_FEED", "https://updates.example.com/appcast.xml", 1);
    Updater updater("2.1.0", [](const CheckResult&) {});
    EXPECT_EQ(updater.feedAddress(), "https://updates.example.com/appcast.xml");
    // Later tests in this process must not inherit the address.
    unsetenv("IRVOS_UPDATE_FEED");
}

}  // namespace
}  // namespace irvos::softwareupdate
