// One tracker's focus detector on an emulated tracker whose own gaze is never valid, so that
// only the points a test hands the detector count, with a clock the test sets.
#include "common/eye_tracker_focus_detector.h"

#include <atomic>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/tests/config_folder.h"
#include "common/tests/emulated_trackers.h"

namespace {

using irvos::common::testing::LogCapture;
using irvos::common::testing::start_tracker;
using irvos::common::testing::wait_for_requests;
using irvos::testing::Recording;
using irvos::testing::TempRunDir;

constexpr char kUrl[] = "irvos-itp://IRVOS-MRV40-000000111";
constexpr int64_t kStart = 5'000'000'000;

class FocusDetectorTest : public ::testing::Test {
protected:
    FocusDetectorTest() : tracker_(start_tracker("MRV40-000000111")) {
        detector_ = EyeTrackerFocusDetector::create(
            kUrl, [this] { changes_.add(true); }, [this] { return std::optional<int64_t>(now_.load()); });
    }
    // The device lives on in the cache: the detector stops calling into the fixture first.
    ~FocusDetectorTest() override { detector_->stopScanning(); }

    // `count` valid points at (x, y), stamped with the clock's time.
    void look(int count, float x = 0.5f, float y = 0.5f, bool valid = true) {
        for (int i = 0; i < count; ++i) {
            detector_->gazePointUpdated(now_.load(), valid, x, y);
        }
    }
    void look_away(int count) { look(count, 5.0f, 0.5f); }

    TempRunDir run_dir_;
    LogCapture log_;
    std::unique_ptr<irvos::testing::TrackerEmulator> tracker_;
    std::atomic<int64_t> now_{kStart};
    Recording<bool> changes_;  // one entry per callback
    std::shared_ptr<EyeTrackerFocusDetector> detector_;
};

TEST_F(FocusDetectorTest, TheFourthPointOnTheDisplayGivesFocus) {
    detector_->startScanning();
    look(3);
    EXPECT_FALSE(detector_->hasFocus());  // also waits for the points to be counted
    EXPECT_EQ(changes_.size(), 0u);
    look(1);
    EXPECT_TRUE(detector_->hasFocus());
    EXPECT_EQ(changes_.size(), 1u);
    EXPECT_TRUE(log_.lines().empty());  // gaining focus writes nothing
}

TEST_F(FocusDetectorTest, TheDisplayEndsStrictlyAtItsSinglePrecisionBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        float y;
        bool on;
    };
    const Case cases[] = {
        {1.1f, 0.5f, false}, {1.09f, 0.5f, true},   {-0.1f, 0.5f, false}, {-0.09f, 0.5f, true},
        {0.5f, 1.1f, false}, {0.5f, 1.09f, true},   {0.5f, -0.1f, false}, {nan, 0.5f, false},
        {0.5f, nan, false},  {std::nextafter(1.1f, 0.0f), 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        detector_->startScanning();  // from a vote of 0
        look(4, c.x, c.y);
        EXPECT_EQ(detector_->hasFocus(), c.on);
        detector_->stopScanning();
    }
}

TEST_F(FocusDetectorTest, PointsThatAreNotValidChangeNeitherTheVoteNorTheLastGazeTime) {
    detector_->startScanning();
    look(3);
    now_ += 100'000;
    look(20, 0.5f, 0.5f, false);
    EXPECT_FALSE(detector_->hasFocus());
    look(1);  // the fourth valid one
    EXPECT_TRUE(detector_->hasFocus());
    const int64_t last_valid = now_.load();
    now_ += 400'000;
    look(20, 0.5f, 0.5f, false);
    now_ = last_valid + 500'000;
    detector_->timeout();
    EXPECT_FALSE(detector_->hasFocus());
}

TEST_F(FocusDetectorTest, ASaturatedVoteTakesTenPointsOffTheDisplayToLoseFocus) {
    detector_->startScanning();
    look(10);
    look_away(9);
    EXPECT_TRUE(detector_->hasFocus());
    EXPECT_TRUE(log_.lines().empty());
    look_away(1);
    EXPECT_FALSE(detector_->hasFocus());
    EXPECT_EQ(changes_.size(), 2u);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{std::string("Lost focus for ").append(kUrl)});
}

TEST_F(FocusDetectorTest, FocusIsLostHalfASecondAfterTheLastPointAndRegainedByTheNextOne) {
    detector_->startScanning();
    look(6);
    ASSERT_TRUE(detector_->hasFocus());
    now_ = kStart + 499'999;
    detector_->timeout();
    EXPECT_TRUE(detector_->hasFocus());
    now_ = kStart + 500'000;
    detector_->timeout();
    EXPECT_FALSE(detector_->hasFocus());
    EXPECT_EQ(log_.lines(), std::vector<std::string>{std::string("Lost focus due to timeout for ").append(kUrl)});
    detector_->timeout();  // nothing more without focus
    EXPECT_EQ(changes_.size(), 2u);
    look(1);  // the vote is still high
    EXPECT_TRUE(detector_->hasFocus());
    EXPECT_EQ(changes_.size(), 3u);
}

TEST_F(FocusDetectorTest, TheTimerChecksEverySecondWhileScanning) {
    detector_->startScanning();
    look(4);
    ASSERT_TRUE(detector_->hasFocus());
    now_ += 10'000'000;
    // No main loop runs in this test: the check needs none.
    EXPECT_TRUE(changes_.wait_for_count(2));
    EXPECT_FALSE(detector_->hasFocus());
}

TEST_F(FocusDetectorTest, ScanningFollowsTheDevicesGazeAndStoppingClearsFocusSilently) {
    detector_->startScanning();
    detector_->startScanning();  // once is enough
    ASSERT_TRUE(wait_for_requests(*tracker_, 1220, 1));
    look(4);
    ASSERT_TRUE(detector_->hasFocus());

    detector_->stopScanning();
    EXPECT_FALSE(detector_->hasFocus());
    EXPECT_EQ(changes_.size(), 1u);
    EXPECT_TRUE(wait_for_requests(*tracker_, 1230, 1));
    look(4);  // not counted while idle
    EXPECT_FALSE(detector_->hasFocus());

    detector_->startScanning();  // counts from 0 again
    look(3);
    EXPECT_FALSE(detector_->hasFocus());
    look(1);
    EXPECT_TRUE(detector_->hasFocus());
    EXPECT_EQ(tracker_->log().count(1220), 2u);
}

}  // namespace
