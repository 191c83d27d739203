// The XRandR backend against a real X server: an Xvfb that the test starts on a free display
// number (Xvfb picks it and writes it to our pipe) and stops by its process id.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/displays/displays.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::displays {
namespace {

using irvos::usbd::testing::ChildProcess;

// Each test of the fixture gets its own Xvfb: SetUp finds the program, starts it, reads its
// display number and points DISPLAY at it, and TearDown clears DISPLAY and stops the server. With
// the display list setting unset, list_displays goes to XRandR and so to that server. The tests
// compare the listing with the screen size given on the command line, with an EDID that the test
// sets as an X client, and with a display name that does not answer.
std::optional<std::string> find_program(const std::string& name) {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // Added last, so a program found through PATH wins, yet /usr/bin is searched even when PATH
    // leaves it out.
    folders += ":/usr/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty element of PATH means the current directory: "/a::/b" is searched as /a, ".",
        // /b and then /usr/bin.
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return std::nullopt;
}

class XrandrTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> xvfb = find_program("Xvfb");
        if (!xvfb) {
            // The skip leaves SetUp here, and the test body does not run. TearDown still does,
            // with server_ null.
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        // With -displayfd 1 the server writes its number to standard output once it is ready, so
        // reading that line also waits for the start. -noreset keeps its state when the last
        // client leaves; otherwise an EDID set over one connection would be lost before the
        // listing opens the next. -dpi 96 fixes the physical size that the first test expects.
        server_ = std::make_unique<ChildProcess>(
            *xvfb, std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten",
                                            "tcp", "-noreset"});
        ASSERT_TRUE(server_->started());
        const std::string number = server_->read_line();
        ASSERT_FALSE(number.empty()) << "Xvfb did not tell its display number";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // A list left in the environment would be used instead of XRandR, and the server would not
        // be asked at all.
        unsetenv(kDisplayList.env);
    }
    void TearDown() override {
        unsetenv("DISPLAY");
        if (server_) {
            server_->stop(SIGTERM);
        }
    }

    std::unique_ptr<ChildProcess> server_;
};

TEST_F(XrandrTest, ListsTheOneScreenAsPrimaryWithItsSizeAndAStableId) {
    const Listing listing = list_displays();
    ASSERT_TRUE(listing.ok()) << listing.error;
    ASSERT_EQ(listing.displays.size(), 1u);
    const Display& screen = listing.displays[0];
    EXPECT_TRUE(screen.primary);
    EXPECT_FALSE(screen.output.empty());
    EXPECT_EQ(screen.x, 0);
    EXPECT_EQ(screen.y, 0);
    EXPECT_EQ(screen.width, 1280);
    EXPECT_EQ(screen.height, 1024);
    // 1280 x 1024 pixels at 96 dots per inch.
    EXPECT_NEAR(screen.width_mm, 1280 * 25.4 / 96, 1.0);
    EXPECT_NEAR(screen.height_mm, 1024 * 25.4 / 96, 1.0);
    // Xvfb's output has no EDID: the number comes from the output's name, the same every time.
    EXPECT_EQ(screen.id, id_from_output_name(screen.output));
    EXPECT_EQ(list_displays().displays.at(0).id, screen.id);
    EXPECT_EQ(id_for_output(screen.output), screen.id);
}

// A monitor's EDID as the X server shows it (the output's "EDID" property) names the display.
TEST_F(XrandrTest, AMonitorWithAnEdidIsNamedByIt) {
    const std::string output = list_displays().displays.at(0).output;
    // The last four bytes, the numeric serial, are 0, so the serial number has to come from the
    // descriptor added below.
    std::vector<unsigned char> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0xAC, 0xC4, 0xA0, 0, 0, 0, 0};
    edid.resize(128, 0x01);
    // An 18-byte descriptor: tag 0xFF in byte 3, then the text from byte 5, ended by a newline and
    // filled up with spaces. Without it the id would depend on the output's name, and the
    // comparison with "elsewhere" would fail.
    const unsigned char serial[18] = {0, 0, 0, 0xFF, 0, 'C', 'N', '0', 'A', '1', 'B', '2', 'C', '3', '\n', ' ', ' ', ' '};
    std::copy(std::begin(serial), std::end(serial), edid.begin() + 90);
    {
        ::Display* x = XOpenDisplay(getenv("DISPLAY"));
        ASSERT_NE(x, nullptr);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
        ASSERT_NE(resources, nullptr);
        ASSERT_GE(resources->noutput, 1);
        // False creates the atom if the server does not have it yet. The backend only looks it up,
        // and reads no EDID when it is missing.
        const Atom property = XInternAtom(x, RR_PROPERTY_RANDR_EDID, False);
        // The format must be 8 bits per item, as edid_of takes any other for no EDID.
        XRRChangeOutputProperty(x, resources->outputs[0], property, XA_INTEGER, 8, PropModeReplace, edid.data(),
                                static_cast<int>(edid.size()));
        XRRFreeScreenResources(resources);
        // The change is only queued until now. XSync sends it and waits until the server has
        // handled it, so the listing sees it from its own connection.
        XSync(x, False);
        XCloseDisplay(x);
    }
    const Listing listing = list_displays();
    ASSERT_TRUE(listing.ok()) << listing.error;
    ASSERT_EQ(listing.displays.size(), 1u);
    EXPECT_EQ(listing.displays[0].output, output);
    // It carries a serial number: the EDID alone names it, on whichever output.
    EXPECT_EQ(listing.displays[0].id, id_for({"elsewhere", std::vector<std::uint8_t>(edid.begin(), edid.end())}));
    EXPECT_NE(listing.displays[0].id, id_from_output_name(output));
}

TEST_F(XrandrTest, ADisplayThatDoesNotAnswerGivesNoListAndItsReason) {
    // The fixture's server keeps running, but each listing reads DISPLAY anew, so changing the
    // name is enough to miss it.
    setenv("DISPLAY", ":65000", 1);
    const Listing listing = list_displays();
    EXPECT_TRUE(listing.displays.empty());
    EXPECT_EQ(listing.error, "cannot open the X display \":65000\"");
}

}  // namespace
}  // namespace irvos::displays
