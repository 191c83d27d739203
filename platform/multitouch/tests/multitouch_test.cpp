// The multitouch layer: frames built from hand-written evdev event streams, the simulated
// source, and the evdev source against a uinput virtual touchpad where uinput is writable.
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/multitouch/multitouch.h"

namespace irvos::multitouch {
namespace {

// Builds an event from a time in seconds; events other than reports can leave the time at 0,
// because the assembler reads it only on SYN_REPORT.
input_event ev(std::uint16_t type, std::uint16_t code, std::int32_t value, double time = 0) {
    input_event event{};
    event.input_event_sec = static_cast<long>(time);
    // Adding 0.5 rounds to the nearest microsecond. The fraction of 1.2 is held as slightly under
    // 0.2, which plain truncation would turn into 199999.
    event.input_event_usec = static_cast<long>((time - static_cast<double>(event.input_event_sec)) * 1e6 + 0.5);
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

input_event report(double time) { return ev(EV_SYN, SYN_REPORT, 0, time); }

// Joins the records of all completed frames into one list, so frame boundaries are lost; the tests
// therefore pass at most one report per call. State stays in the assembler between calls.
std::vector<Touch> feed_all(FrameAssembler& frames, const std::vector<input_event>& events) {
    std::vector<Touch> out;
    for (const input_event& event : events) {
        if (auto frame = frames.feed(event)) {
            out.insert(out.end(), frame->begin(), frame->end());
        }
    }
    return out;
}

// Follows one contact through five reports: first touch, movement, rest, lift and silence.
TEST(FrameAssemblerTest, VelocityIsTheSurfaceFractionPerSecondAndALiftIsReportedOnce) {
    // Axes 0..1000 by 0..500; the finger moves 10 right and 5 up in 0.1 s.
    FrameAssembler frames(0, 1000, 0, 500, 2);
    // The slot chosen here stays current across reports, which is why the later calls send no slot
    // event.
    EXPECT_EQ(feed_all(frames, {ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, 42),
                                ev(EV_ABS, ABS_MT_POSITION_X, 100), ev(EV_ABS, ABS_MT_POSITION_Y, 200), report(1.0)}),
              (std::vector<Touch>{{42, kTouching, 0, 0}}));
    const std::vector<Touch> moved =
        feed_all(frames, {ev(EV_ABS, ABS_MT_POSITION_X, 110), ev(EV_ABS, ABS_MT_POSITION_Y, 195), report(1.1)});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].finger, 42);
    // 10 units of 1000 in 0.1 s is 0.1 widths per second, and -5 of 500 is -0.1 heights per
    // second. The tolerance absorbs the inexact time difference and the narrowing to float.
    EXPECT_NEAR(moved[0].velocity_x, 0.1, 1e-4);
    EXPECT_NEAR(moved[0].velocity_y, -0.1, 1e-4);
    // Still: a frame with no position change has zero velocity and still reports the finger.
    EXPECT_EQ(feed_all(frames, {report(1.2)}), (std::vector<Touch>{{42, kTouching, 0, 0}}));
    EXPECT_EQ(feed_all(frames, {ev(EV_ABS, ABS_MT_TRACKING_ID, -1), report(1.3)}),
              (std::vector<Touch>{{42, kLifted, 0, 0}}));
    // A frame without contacts comes back as an empty list, so the lift is not repeated.
    EXPECT_TRUE(feed_all(frames, {report(1.4)}).empty());
}

// Covers the order of records within a frame, a slot that changes fingers and a slot number out of
// range.
TEST(FrameAssemblerTest, TwoFingersInSlotOrderAndASlotReusedInOneFrame) {
    FrameAssembler frames(0, 100, 0, 100, 2);
    // Slot 1 is filled first, yet finger 7 in slot 0 comes out first, because records follow slot
    // order and not the order of arrival.
    EXPECT_EQ(feed_all(frames, {ev(EV_ABS, ABS_MT_SLOT, 1), ev(EV_ABS, ABS_MT_TRACKING_ID, 8),
                                ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, 7), report(1)}),
              (std::vector<Touch>{{7, kTouching, 0, 0}, {8, kTouching, 0, 0}}));
    // Slot 0 ends finger 7 and starts finger 9 before the report: both are said, the new one
    // without a velocity carried over from the old one.
    EXPECT_EQ(feed_all(frames, {ev(EV_ABS, ABS_MT_TRACKING_ID, 9), ev(EV_ABS, ABS_MT_POSITION_X, 90), report(2)}),
              (std::vector<Touch>{{7, kLifted, 0, 0}, {9, kTouching, 0, 0}, {8, kTouching, 0, 0}}));
    // A slot the device did not announce changes nothing.
    EXPECT_EQ(feed_all(frames, {ev(EV_ABS, ABS_MT_SLOT, 5), ev(EV_ABS, ABS_MT_TRACKING_ID, -1), report(3)}),
              (std::vector<Touch>{{9, kTouching, 0, 0}, {8, kTouching, 0, 0}}));
}

// Without the reset on SYN_DROPPED, the jump from 10 to 90 on a range of 100 within 0.01 s would
// read as 80 widths per second. The finger itself is kept and still reported.
TEST(FrameAssemblerTest, DroppedEventsGiveNoVelocityAcrossTheGap) {
    FrameAssembler frames(0, 100, 0, 100, 1);
    feed_all(frames, {ev(EV_ABS, ABS_MT_TRACKING_ID, 1), ev(EV_ABS, ABS_MT_POSITION_X, 10), report(1)});
    EXPECT_EQ(feed_all(frames, {ev(EV_SYN, SYN_DROPPED, 0), ev(EV_ABS, ABS_MT_POSITION_X, 90), report(1.01)}),
              (std::vector<Touch>{{1, kTouching, 0, 0}}));
}

// Records sent before the start and after the stop must vanish, which leaves just the two of the
// middle frame. The start count stays at 1 after the stop, since it counts starts and not running
// deliveries.
TEST(SimulatedTouchSourceTest, DeliversInRecordOrderOnlyWhileStarted) {
    SimulatedTouchSource source;
    std::vector<Touch> seen;
    source.send({1, kTouching, 0, 0});
    source.start([&](const Touch& touch) { seen.push_back(touch); });
    const std::vector<Touch> frame{{1, kTouching, 0.5F, 0}, {2, kLifted, 0, 0}};
    source.send_frame(frame);
    source.stop();
    source.send({3, kTouching, 0, 0});
    EXPECT_EQ(seen, frame);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(source.starts(), 1);
}

// The log sink is a plain function pointer and cannot capture, so the lines are collected in a
// variable at namespace scope.
std::vector<std::string> log_lines;
void take_line(const std::string& line) { log_lines.push_back(line); }

TEST(EvdevTouchSourceTest, NoReadableTouchpadIsLoggedOnce) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("irvos_mt_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        // An ordinary empty file named like an event node gives the source a candidate that it can
        // open but not use as a touchpad.
        std::FILE* file = std::fopen((folder / "event0").c_str(), "w");  // not a device
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    log_lines.clear();
    set_log_sink(&take_line);
    const auto source = make_evdev_touch_source(folder.string());
    source->start([](const Touch&) {});
    // The second start meets the same unusable folder and must not add a second line.
    source->start([](const Touch&) {});
    source->stop();
    // The system log is restored before the assertions, because a failing ASSERT leaves the test
    // at once and would keep the sink installed for later tests.
    set_log_sink(nullptr);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_NE(log_lines[0].find("no readable touchpad"), std::string::npos) << log_lines[0];
}

// Runs the evdev source end to end through the kernel: a virtual pad is created, a contact is
// written to it and the delivered records are compared. It is skipped where the pad cannot be
// created or read.
TEST(EvdevTouchSourceTest, ReadsAVirtualTouchpad) {
    const int uinput = open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (uinput < 0) {
        GTEST_SKIP() << "/dev/uinput cannot be opened for writing here (" << std::strerror(errno)
                     << "); the virtual touchpad needs it";
    }
    libevdev* pad = libevdev_new();
    libevdev_set_name(pad, "irvos test touchpad");
    // The pointer property marks the device as a touchpad; the source leaves out screens.
    libevdev_enable_property(pad, INPUT_PROP_POINTER);
    libevdev_enable_event_type(pad, EV_ABS);
    // The fields are value, minimum, maximum, fuzz, flat and resolution, so this announces slots 0
    // and 1, and the axes below run from 0 to 1000.
    input_absinfo slots{0, 0, 1, 0, 0, 0};
    input_absinfo ids{0, 0, 65535, 0, 0, 0};
    input_absinfo x{0, 0, 1000, 0, 0, 0};
    input_absinfo y{0, 0, 1000, 0, 0, 0};
    libevdev_enable_event_code(pad, EV_ABS, ABS_MT_SLOT, &slots);
    libevdev_enable_event_code(pad, EV_ABS, ABS_MT_TRACKING_ID, &ids);
    libevdev_enable_event_code(pad, EV_ABS, ABS_MT_POSITION_X, &x);
    libevdev_enable_event_code(pad, EV_ABS, ABS_MT_POSITION_Y, &y);
    libevdev_enable_event_type(pad, EV_KEY);
    libevdev_enable_event_code(pad, EV_KEY, BTN_TOUCH, nullptr);
    libevdev_uinput* device = nullptr;
    ASSERT_EQ(libevdev_uinput_create_from_device(pad, uinput, &device), 0);
    const char* node = libevdev_uinput_get_devnode(device);
    // Write access to uinput does not imply read access to the node it creates, so that is checked
    // separately. The reason is put into a string before the cleanup, as the node name belongs to
    // the device being destroyed.
    if (node == nullptr || access(node, R_OK) != 0) {
        const std::string reason = node == nullptr ? std::string("it has no device node")
                                                   : std::string(node) + " cannot be read (" + std::strerror(errno) + ")";
        libevdev_uinput_destroy(device);
        libevdev_free(pad);
        close(uinput);
        GTEST_SKIP() << "the virtual touchpad was made, but " << reason;
    }

    // Only the virtual pad's node, in a folder of its own, so real pads do not join in.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("irvos_mt_pad_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(node, folder / "event0");

    // The handler runs on the source's thread, so the mutex guards the list while the test waits.
    // These variables are declared before the source and thus outlive it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Touch> seen;
    const auto source = make_evdev_touch_source(folder.string());
    source->start([&](const Touch& touch) {
        const std::lock_guard lock(mutex);
        seen.push_back(touch);
        changed.notify_all();
    });
    // Waits until at least `count` records have arrived in total and returns false after 10
    // seconds. The predicate also covers records that came in before the wait began.
    const auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
    };
    // Down, then (once that frame is read, so the kernel's time stamps differ) 100 units right,
    // then up.
    libevdev_uinput_write_event(device, EV_ABS, ABS_MT_SLOT, 0);
    libevdev_uinput_write_event(device, EV_ABS, ABS_MT_TRACKING_ID, 5);
    libevdev_uinput_write_event(device, EV_ABS, ABS_MT_POSITION_X, 500);
    libevdev_uinput_write_event(device, EV_ABS, ABS_MT_POSITION_Y, 500);
    libevdev_uinput_write_event(device, EV_SYN, SYN_REPORT, 0);
    // The result is kept and checked only after the cleanup, so a timeout still removes the device
    // and the folder.
    const bool down = wait_for(1);
    libevdev_uinput_write_event(device, EV_ABS, ABS_MT_POSITION_X, 600);
    libevdev_uinput_write_event(device, EV_SYN, SYN_REPORT, 0);
    libevdev_uinput_write_event(device, EV_ABS, ABS_MT_TRACKING_ID, -1);
    libevdev_uinput_write_event(device, EV_SYN, SYN_REPORT, 0);
    // The result can be ignored here, since the size assertion below fails if records are missing.
    wait_for(3);
    // Once this returns no handler call is running, so the list can be read below without the
    // lock.
    source->stop();
    libevdev_uinput_destroy(device);
    libevdev_free(pad);
    close(uinput);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(down);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Touch{5, kTouching, 0, 0}));
    EXPECT_EQ(seen[1].finger, 5);
    EXPECT_EQ(seen[1].state, kTouching);
    EXPECT_GT(seen[1].velocity_x, 0.0F);  // a tenth of the width over the time between the frames
    // Only the X position was written for the second frame, so the vertical velocity is exactly
    // zero.
    EXPECT_EQ(seen[1].velocity_y, 0.0F);
    EXPECT_EQ(seen[2], (Touch{5, kLifted, 0, 0}));
}

}  // namespace
}  // namespace irvos::multitouch
