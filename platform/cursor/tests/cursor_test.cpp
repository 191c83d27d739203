// The cursor layer: the recording fake, and the X form against a real Xvfb that the test starts
// on a free display number and stops by its process id.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cursor/cursor.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::cursor {
namespace {

using irvos::usbd::testing::ChildProcess;

// Global because LogSink is a plain function pointer and cannot carry captured state.
std::vector<std::string> log_lines;
void take_line(const std::string& line) { log_lines.push_back(line); }

TEST(RecordingCursorTest, RecordsWarpsInOrderAndFollowsThem) {
    RecordingCursor cursor;
    cursor.set_position(Point{5, 6});
    EXPECT_EQ(cursor.position(), (Point{5, 6}));
    EXPECT_TRUE(cursor.warp({10, 20}));
    EXPECT_TRUE(cursor.warp({30, 40}));
    EXPECT_EQ(cursor.warps(), (std::vector<Point>{{10, 20}, {30, 40}}));
    EXPECT_EQ(cursor.position(), (Point{30, 40}));
    cursor.set_position(std::nullopt);
    EXPECT_FALSE(cursor.position().has_value());
}

TEST(X11CursorTest, WithoutAnXDisplayLogsOnceAndDoesNothing) {
    log_lines.clear();
    set_log_sink(&take_line);
    // The X form reads DISPLAY on its first position() or warp(), not when it is made, so this
    // must come before the calls below.
    unsetenv("DISPLAY");
    const auto cursor = make_x11_cursor();
    EXPECT_FALSE(cursor->position().has_value());
    EXPECT_FALSE(cursor->warp({1, 2}));
    EXPECT_FALSE(cursor->warp({3, 4}));
    set_log_sink(nullptr);
    // Three calls give one line: position() fails to connect and logs, then both warps return
    // early on the remembered failure. ASSERT also protects the index below.
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_NE(log_lines[0].find("no X display"), std::string::npos) << log_lines[0];
}

TEST(X11CursorTest, MovesTheRealPointerInDesktopCoordinates) {
    std::string xvfb;
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string candidate = std::string(folder) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) {
            xvfb = candidate;
            break;
        }
    }
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    // With -displayfd 1 the server picks a free display and writes its number to descriptor 1,
    // from which read_line() takes it. -noreset keeps the server from resetting when its last
    // client disconnects.
    ChildProcess server(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(server.started());
    const std::string number = server.read_line();
    ASSERT_FALSE(number.empty()) << "Xvfb did not tell its display number";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    {
        // The inner scope closes the cursor's X connection before the server is stopped; Xlib by
        // default exits the process when a connection breaks.
        const auto cursor = make_x11_cursor();
        ASSERT_TRUE(cursor->warp({1000, 50}));
        EXPECT_EQ(cursor->position(), (Point{1000, 50}));
        // A point off the desktop's edge ends on the edge, never elsewhere.
        ASSERT_TRUE(cursor->warp({2000, 700}));
        // The screen is 1280 wide, so x runs from 0 to 1279 and 2000 becomes 1279; y = 700 is
        // within the 1024 rows and stays.
        EXPECT_EQ(cursor->position(), (Point{1279, 700}));
    }
    unsetenv("DISPLAY");
    server.stop(SIGTERM);
}

}  // namespace
}  // namespace irvos::cursor
