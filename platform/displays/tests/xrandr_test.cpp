// The XRandR backend against a real X server: an Xvfb that the test starts on a free display
// number (Xvfb picks it and writes it to our pipe) and stops by its process id.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/displays/displays.h"
#include "usb/daemon/tests/child_process.h"

namespace irvos::displays {
namespace {

using irvos::usbd::testing::ChildProcess;

std::optional<std::string> find_program(const std::string& name) {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    folders += ":/usr/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        server_ = std::make_unique<ChildProcess>(
            *xvfb, std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten",
                                            "tcp", "-noreset"});
        ASSERT_TRUE(server_->started());
        const std::string number = server_->read_line();
        ASSERT_FALSE(number.empty()) << "Xvfb did not tell its display number";
        setenv("DISPLAY", (":" + number).c_str(), 1);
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

TEST_F(XrandrTest, ADisplayThatDoesNotAnswerGivesNoListAndItsReason) {
    setenv("DISPLAY", ":65000", 1);
    const Listing listing = list_displays();
    EXPECT_TRUE(listing.displays.empty());
    EXPECT_EQ(listing.error, "cannot open the X display \":65000\"");
}

}  // namespace
}  // namespace irvos::displays
