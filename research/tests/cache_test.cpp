// The file browser and the tracker cache: one object per address without its trailing "/"
// characters, the first found-by name kept, long lines in 999-character pieces, and only tracker
// addresses taken from the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "research/internal/browsers.h"
#include "research/internal/eyetracker_cache.h"
#include "research/tests/library_fixture.h"

namespace irvos::research::testing {
namespace {

// Runs the file browser on its own with a recording callback, then the tracker cache inside a
// started library, where results are seen through object identity and log lines. The browser tests
// share this list, so each clears it before polling. Tests that wait for log lines need the
// library started first, and a tracker list meant for the library's own search has to be written
// before that start.
std::vector<std::pair<std::string, std::string>> reported;

// Takes no context argument, hence the shared list; the pointers are copied into strings that
// outlast the call.
void capture(const char* address, const char* found_by) { reported.emplace_back(address, found_by); }

TEST_F(ResearchLibraryTest, TheFileBrowserReportsTrackerAddressesIn999CharacterPieces) {
    start();  // for the log lines of skipped entries
    // The prefix has 10 characters, so 10 + 989 = 999 fills one piece exactly. The second piece
    // starts with a prefix of its own and therefore passes as an address when the 1,200-character
    // line is cut there.
    const std::string first_piece = std::string("iet-tcp://").append(989, 'a');
    const std::string second_piece = std::string("iet-tcp://").append(191, 'b');
    // Not the library's own list file: its search must not read this one.
    std::ofstream(folder() / "list.txt") << ("iet-tcp://127.78.38.21/\n"
                       "irvos-custom:///opt/plugins/plugin.so\n"
                       "\n" +
                       first_piece + second_piece + "\n" + "irvos-itp://IRVOS-MRV40-000000001");
    reported.clear();
    std::unique_ptr<EyeTrackerBrowser> browser = filebrowser_create(capture, (folder() / "list.txt").c_str());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    // File order, with the trailing "/" still present because the browser does not strip it. The
    // plug-in line and the empty line are missing, and the last entry counts although no newline
    // ends it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"iet-tcp://127.78.38.21/", kFileBrowserName},
        {first_piece, kFileBrowserName},
        {second_piece, kFileBrowserName},
        {"irvos-itp://IRVOS-MRV40-000000001", kFileBrowserName},
    };
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(first_piece.size(), 999u);
    EXPECT_EQ(second_piece.size(), 201u);
    // The file is read once.
    std::ofstream(folder() / "list.txt", std::ios::app) << "\niet-tcp://127.78.38.22\n";
    // Reading the file again would add the appended address, or repeat the earlier ones, and
    // change the count.
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    EXPECT_EQ(reported.size(), expected.size());
    EXPECT_TRUE(log().wait_for_line(
        "File browser skipped \"irvos-custom:///opt/plugins/plugin.so\": not an irvos-itp:// or iet-tcp:// address"))
        << log().all();
    EXPECT_TRUE(log().wait_for_line("File browser skipped \"\": not an irvos-itp:// or iet-tcp:// address"))
        << log().all();
}

TEST(ResearchFileBrowser, AMissingFileReportsNothing) {
    reported.clear();
    std::unique_ptr<EyeTrackerBrowser> browser = filebrowser_create(capture, "/nonexistent/eyetrackers.txt");
    ASSERT_NE(browser, nullptr);
    // A file that cannot be opened is no error: creation succeeds and polling answers OK.
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    EXPECT_TRUE(reported.empty());
}

std::string found_by(QalvoEyeTracker* eyetracker) {
    // The returned copy is made before the lock is released.
    const std::lock_guard lock(eyetracker->property_lock);
    return eyetracker->found_by;
}

TEST_F(ResearchLibraryTest, TheCacheKeepsOneObjectPerAddressWithoutTrailingSlashes) {
    start();
    QalvoEyeTracker* first = eyetrackercache_create_or_get_by_address_from_browser("iet-tcp://127.78.38.31/", kFileBrowserName);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(eyetracker_get_address(first), "iet-tcp://127.78.38.31");
    // Both slashes are stripped, so the lookup finds the object made from the address with one
    // slash.
    EXPECT_EQ(eyetrackercache_create_or_get_by_address_from_browser("iet-tcp://127.78.38.31//", kZeroconfBrowserName),
              first);
    EXPECT_EQ(eyetrackercache_create_or_get_by_address_from_browser("iet-tcp://127.78.38.31", kLocalBrowserName), first);
    EXPECT_EQ(found_by(first), kFileBrowserName);
    // Nothing remains once the slashes are gone, yet the empty address still gets an object of its
    // own.
    const HeldTracker held("///");
    QalvoEyeTracker* empty = held.get();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(eyetracker_get_address(empty), "");
    EXPECT_NE(empty, first);
    // Neither is reachable: nothing is listed as connected.
    ASSERT_TRUE(log().wait_for_line("File browser failed to connect to eye tracker on iet-tcp://127.78.38.31 Error: "
                                    "QALVO_STATUS_VY_CONNECTION_FAILED"))
        << log().all();
    // The 7 shows that the count is written even when it is 0, and the null handle that no array
    // element is touched.
    size_t count = 7;
    IrvosResearchEyeTracker untouched = nullptr;
    eyetrackercache_get_eyetrackers(&untouched, 1, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(untouched, nullptr);
}

TEST_F(ResearchLibraryTest, TheTrackerListIsSearchedFromTheStartAndAPlugInLineIsNeverCached) {
    write_tracker_list("irvos-custom:///opt/plugins/plugin.so\niet-tcp://127.78.38.32//\n");
    start();
    ASSERT_TRUE(log().wait_for_line("File browser failed to connect to eye tracker on iet-tcp://127.78.38.32 Error: "
                                    "QALVO_STATUS_VY_CONNECTION_FAILED"))
        << log().all();
    // The plug-in line comes first in the list, so it has been handled by the time the second
    // address fails. Had it been cached, a connection failure naming it would raise this count to
    // 2.
    EXPECT_EQ(log().count_containing("irvos-custom://"), 1u) << log().all();  // the skipped line only
    EXPECT_EQ(log().count_containing("File browser skipped \"irvos-custom:///opt/plugins/plugin.so\""), 1u);
}

}  // namespace
}  // namespace irvos::research::testing
