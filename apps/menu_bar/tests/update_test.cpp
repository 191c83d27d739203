// The update track and the update checks the menu makes.
#include <QTimer>

#include <fstream>

#include "apps/menu_bar/tests/menu_bar_fixture.h"
#include "apps/menu_bar/update_track.h"
#include "platform/softwareupdate/tests/feed_server.h"

namespace irvos::menubar::testing {
namespace {

using namespace std::chrono_literals;
using irvos::qt::testing::processEventsUntil;
using irvos::softwareupdate::Updater;
using irvos::softwareupdate::testing::FeedServer;

// Expected for the rows whose first line holds a carriage return, an inner space or path
// characters; the feed address then stays as it was.
constexpr char kTrackRefused[] = "Ignoring auto update track: only letters, digits, '.', '_' and '-' are allowed";

// Each row writes the track file, sets a feed address and applies the track once. The name is
// rebuilt from the first "appcast" in the address: ".../appcasts/feed/appcast.xml" with track
// "beta" becomes ".../appcast_beta.xml", dropping the folders after that point. This also makes a
// second application harmless and lets one track replace another.
TEST_F(MenuBarTest, TheTrackFileRewritesTheFeedName) {
    struct Case {
        const char* name;
        // Raw bytes of the file. Only the first line counts and spaces around it are dropped, but
        // the "\r" of a CR LF ending is refused.
        std::optional<std::string> file;  // nothing: no track file
        std::optional<std::string> before;
        std::optional<std::string> after;
        // The one line expected in the log; null means that nothing at all is logged.
        const char* logged;
    } cases[] = {
        {"beta", "beta\n", "https://u.example.com/irvos/appcast.xml", "https://u.example.com/irvos/appcast_beta.xml",
         nullptr},
        {"two lines", "beta\nstable\n", "https://u.example.com/appcast.xml", "https://u.example.com/appcast_beta.xml",
         nullptr},
        {"another track", "  beta  ", "https://u.example.com/appcast_stable.xml",
         "https://u.example.com/appcast_beta.xml", nullptr},
        {"applied again", "beta", "https://u.example.com/appcast_beta.xml", "https://u.example.com/appcast_beta.xml",
         nullptr},
        {"earlier marker", "beta", "https://u.example.com/appcasts/feed/appcast.xml",
         "https://u.example.com/appcast_beta.xml", nullptr},
        {"CR LF", "beta\r\nstable\r\n", "https://u.example.com/appcast.xml", "https://u.example.com/appcast.xml",
         kTrackRefused},
        {"spaces", "my beta\n", "https://u.example.com/appcast.xml", "https://u.example.com/appcast.xml",
         kTrackRefused},
        {"path", "../../evil?x=", "https://u.example.com/appcast.xml", "https://u.example.com/appcast.xml",
         kTrackRefused},
        {"no file", std::nullopt, "https://u.example.com/appcast.xml", "https://u.example.com/appcast.xml",
         "Unable to find auto update track file"},
        {"not UTF-8", "be\xff\xfe", "https://u.example.com/appcast.xml", "https://u.example.com/appcast.xml",
         "Unable to find auto update track file"},
        {"only white space", " \n\t\n", "https://u.example.com/appcast.xml", "https://u.example.com/appcast.xml",
         nullptr},
        {"no marker", "beta", "https://u.example.com/feed.xml", "https://u.example.com/feed.xml", nullptr},
        {"no feed address", "beta", std::nullopt, std::nullopt, nullptr},
        {"release names", "2.1-rc_1", "https://u.example.com/appcast.xml",
         "https://u.example.com/appcast_2.1-rc_1.xml", nullptr},
    };
    const fs::path file = updateTrackFile();
    EXPECT_EQ(file, folder_.path() / "Irvos" / "Preferences" / "autoupdate");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without a file must not find the one written by the row before it.
        fs::remove(file);
        if (c.file) std::ofstream(file, std::ios::binary) << *c.file;
        Updater updater("2.1.0", [](const auto&) {});
        updater.setFeedAddress(c.before);
        // Cleared after the setup, so the comparison below covers only what applying the track
        // logs.
        log_.clear();
        applyUpdateTrack(updater);
        EXPECT_EQ(updater.feedAddress(), c.after);
        EXPECT_EQ(log_.lines(), c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
}

// Launches the whole menu program against a local feed server. A launch makes a background check
// by itself when a feed is set, so the request counts below include that one as well as the check
// chosen from the menu.
class UpdateCheckTest : public MenuBarTest {
protected:
    // The feed on `server`, with the track "beta".
    void follow(const FeedServer& server) {
        std::ofstream(updateTrackFile()) << "beta\n";
        setenv("IRVOS_UPDATE_FEED", server.url("/irvos/appcast.xml").c_str(), 1);
    }
    std::vector<QString> told() const { return alerts_->messages(); }
};

TEST_F(UpdateCheckTest, ANewerVersionIsToldAtLaunch) {
    FeedServer server("version=99.0.0\n");
    follow(server);
    AppDelegate& delegate = launch();
    // Shows that launching read the address from the environment and applied the track file to it.
    EXPECT_EQ(delegate.updater().feedAddress(), server.url("/irvos/appcast_beta.xml"));
    ASSERT_TRUE(processEventsUntil([&] { return alerts_->count() == 1; }));
    EXPECT_EQ(told(), std::vector<QString>{"A new version of the Irvos Eye Tracking Software is available"});
    EXPECT_EQ(logLines("Update available: "), std::vector<std::string>{"Update available: version 99.0.0"});
}

TEST_F(UpdateCheckTest, TheSameVersionIsToldOnlyOnRequest) {
    FeedServer server("version=" + buildVersion() + "\n");
    follow(server);
    AppDelegate& delegate = launch();
    // Lets the background check reach the server before the menu entry is chosen, so the two
    // requests are told apart.
    ASSERT_TRUE(processEventsUntil([&] { return server.requests() == 1; }));
    delegate.choose(entryTitled("Check For Updates..."));
    ASSERT_TRUE(processEventsUntil([&] { return alerts_->count() == 1; }));
    EXPECT_EQ(told(), std::vector<QString>{"You're up to date!"});
    // One request from the launch and one from the menu, yet a single message: the background
    // check stays silent when the version is the same.
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(UpdateCheckTest, AServerThatIsGoneIsLoggedAndToldOnRequest) {
    FeedServer server("version=99.0.0\n");
    follow(server);
    // Stopped only after `follow` has taken its address, so the program is given a real address
    // where nobody answers.
    server.stop();
    AppDelegate& delegate = launch();
    ASSERT_TRUE(processEventsUntil([&] { return logLines("Update check failed: ").size() == 1; }));
    EXPECT_EQ(alerts_->count(), 0u);  // a background check that fails only logs
    delegate.choose(entryTitled("Check For Updates..."));
    ASSERT_TRUE(processEventsUntil([&] { return alerts_->count() == 1; }));
    EXPECT_EQ(told(), std::vector<QString>{"Update check failed"});
    // Both checks log their failure, but only the one from the menu shows a message.
    EXPECT_EQ(logLines("Update check failed: ").size(), 2u);
}

TEST_F(UpdateCheckTest, AServerThatNeverAnswersDoesNotHoldTheGuiThread) {
    FeedServer server("", /*hang=*/true);
    follow(server);
    AppDelegate& delegate = launch();
    delegate.choose(entryTitled("Check For Updates..."));
    // Both requests are held open at once: the unanswered background check does not keep the
    // menu's check from being sent.
    ASSERT_TRUE(processEventsUntil([&] { return server.requests() == 2; }));
    bool ticked = false;
    // The timer can fire only while the event loop runs, so a check that blocked this thread would
    // leave `ticked` false.
    QTimer::singleShot(20, [&] { ticked = true; });
    ASSERT_TRUE(processEventsUntil([&] { return ticked; }));
    EXPECT_EQ(alerts_->count(), 0u);
    server.stop();  // the held requests fail now
    // Two checks fail here but one message is expected, since the background one only logs.
    ASSERT_TRUE(processEventsUntil([&] { return alerts_->count() == 1; }));
    EXPECT_EQ(told(), std::vector<QString>{"Update check failed"});
}

TEST_F(UpdateCheckTest, AFileFeedWorksAndNoFeedMeansNoBackgroundCheck) {
    AppDelegate& delegate = launch();
    EXPECT_FALSE(delegate.updater().feedAddress());
    // The condition is never true, so this runs the event loop for the full 100 ms, giving an
    // unwanted check time to show a message.
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(alerts_->count(), 0u);

    // The feed exists only under the "_beta" name while the address set below says "appcast.xml".
    // The check can succeed only if the track, written after the launch, is applied when the menu
    // entry is chosen.
    std::ofstream(folder_.path() / "appcast_beta.xml") << "version=99.1\n";
    std::ofstream(updateTrackFile()) << "beta\n";
    delegate.updater().setFeedAddress("file://" + (folder_.path() / "appcast.xml").string());
    delegate.choose(entryTitled("Check For Updates..."));
    ASSERT_TRUE(processEventsUntil([&] { return alerts_->count() == 1; }));
    EXPECT_EQ(told(), std::vector<QString>{"A new version of the Irvos Eye Tracking Software is available"});
}

}  // namespace
}  // namespace irvos::menubar::testing
