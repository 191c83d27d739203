// Tracker selection over emulated trackers that the user looks at in turn, and the selector's
// delegates.
#include "common/eye_tracker_selector.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/device_cache.h"
#include "common/tests/config_folder.h"
#include "common/tests/emulated_trackers.h"

namespace {

using irvos::common::testing::gaze_at;
using irvos::common::testing::LogCapture;
using irvos::common::testing::start_tracker;
using irvos::common::testing::wait_for_requests;
using irvos::testing::Recording;
using irvos::testing::TempRunDir;

std::string url_of(const std::string& serial) { return "irvos-itp://IRVOS-" + serial; }

using Told = Recording<std::string>;

// Records the URL of each focused tracker it is told about ("" for none), after its own name.
// A selector lives until the process ends, so the record is shared with the recorder.
class FocusRecorder : public EyeTrackerSelectorDelegate {
public:
    FocusRecorder(std::string name, std::shared_ptr<Told> told) : name_(std::move(name)), told_(std::move(told)) {}
    void focusedEyeTrackerChanged(const std::shared_ptr<VeyraDevice>& eyeTracker) override {
        told_->add(name_ + ":" + (eyeTracker ? eyeTracker->url() : ""));
    }

private:
    std::string name_;
    std::shared_ptr<Told> told_;
};

bool last_is(const std::vector<std::string>& told, const std::string& value) {
    return !told.empty() && told.back() == value;
}

// The device cache is one per process: each test begins and ends with it emptied, so that a
// test run again (--gtest_repeat) finds the shared API object that an earlier test took away.
class SelectorTest : public ::testing::Test {
protected:
    SelectorTest() { irvos::common::testing::reset_device_cache(); }
    ~SelectorTest() override { irvos::common::testing::reset_device_cache(); }

    // The serial number of tracker `n` of this test. A selector, its detectors and their devices
    // live until the process ends, and a device keeps reconnecting to its tracker: each test
    // (also one run again) takes trackers of its own, which no earlier test's device reaches.
    std::string serial(int n) const {
        char text[32];
        std::snprintf(text, sizeof text, "MRV40-%06d%03d", run_ % 1000000, (120 + n) % 1000);
        return text;
    }

    TempRunDir run_dir_;
    LogCapture log_;
    std::shared_ptr<Told> told_ = std::make_shared<Told>();

private:
    static inline int runs_ = 0;
    const int run_ = ++runs_;
};

TEST_F(SelectorTest, FocusMovesFromTheTrackerLookedAtToTheNextThroughNone) {
    const std::string kSerialA = serial(1);
    const std::string kUrlA = url_of(kSerialA);
    const std::string kSerialB = serial(2);
    const std::string kUrlB = url_of(kSerialB);
    auto tracker_a = start_tracker(kSerialA);
    run_dir_.add("IRVOS-" + serial(9));  // listed, but nobody answers there
    const auto selector = EyeTrackerSelector::create();
    selector->registerEyeTrackerSelectorDelegate(std::make_shared<FocusRecorder>("d", told_));
    ASSERT_TRUE(wait_for_requests(*tracker_a, 1220, 1));

    // A tracker listed later is watched from the next refresh on; watched ones are not added
    // again.
    auto tracker_b = start_tracker(kSerialB);
    selector->refresh();
    ASSERT_TRUE(wait_for_requests(*tracker_b, 1220, 1));
    EXPECT_EQ(tracker_a->log().count(1220), 1u);
    EXPECT_EQ(selector->getFocusedEyeTracker(), nullptr);

    // Looking at A: A has focus, B pauses.
    tracker_a->set_gaze_script(gaze_at(0.5f, 0.5f));
    ASSERT_TRUE(told_->wait_until([&](const auto& told) { return last_is(told, "d:" + kUrlA); }));
    EXPECT_EQ(selector->getFocusedEyeTracker(), DeviceCache::getDevice(kUrlA));
    EXPECT_TRUE(wait_for_requests(*tracker_b, 1230, 1));
    EXPECT_FALSE(log_.starting_with(std::string("Got focus for ") + kUrlA).empty());

    // Looking from A to B: B can only win once A has lost focus and every tracker scans again.
    tracker_b->set_gaze_script(gaze_at(0.5f, 0.5f));
    tracker_a->set_gaze_script(gaze_at(5.0f, 0.5f));
    ASSERT_TRUE(told_->wait_until([&](const auto& told) { return last_is(told, "d:" + kUrlB); }));
    const std::vector<std::string> told = told_->values();
    const auto none = std::find(told.begin(), told.end(), "d:");
    ASSERT_NE(none, told.end());
    EXPECT_LT(std::find(told.begin(), told.end(), "d:" + kUrlA), none);
    EXPECT_EQ(selector->getFocusedEyeTracker(), DeviceCache::getDevice(kUrlB));
    EXPECT_TRUE(wait_for_requests(*tracker_a, 1230, 1));  // A pauses in turn
}

TEST_F(SelectorTest, DelegatesAreToldInOrderAndOneUnregistrationRemovesOneRegistration) {
    const auto selector = EyeTrackerSelector::create();  // no tracker
    const auto first = std::make_shared<FocusRecorder>("first", told_);
    const auto second = std::make_shared<FocusRecorder>("second", told_);
    selector->registerEyeTrackerSelectorDelegate(first);
    selector->registerEyeTrackerSelectorDelegate(second);
    selector->registerEyeTrackerSelectorDelegate(first);
    selector->unregisterEyeTrackerSelectorDelegate(first);
    selector->unregisterEyeTrackerSelectorDelegate(std::make_shared<FocusRecorder>("stranger", told_));
    EXPECT_TRUE(told_->values().empty());  // registering tells nothing

    selector->eyeTrackerFocusChangedCallback();
    EXPECT_EQ(told_->values(), (std::vector<std::string>{"second:", "first:"}));
    EXPECT_EQ(selector->getFocusedEyeTracker(), nullptr);
}

TEST_F(SelectorTest, WithoutTheSharedApiNothingIsListed) {
    auto tracker = start_tracker(serial(3));
    DeviceCache::setApi(nullptr);
    const auto selector = EyeTrackerSelector::create();
    selector->refresh();
    EXPECT_EQ(log_.starting_with("Error getting eye trackers: "),
              (std::vector<std::string>(2, "Error getting eye trackers: notAvailable")));
    EXPECT_TRUE(tracker->log().entries().empty());
}

}  // namespace
