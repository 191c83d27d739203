// VeyraDevice's delegates on the tracker emulator: registration and the stream subscription
// behind it, what each stream's delegates are handed, and connection-state delegates.
#include <gtest/gtest.h>

#include <map>

#include "kit/tests/kit_fixture.h"
#include "src/api/irvos_advanced.h"

namespace irvos::testing {
namespace {

using namespace std::chrono_literals;

// Tests how VeyraDevice ties its delegate lists to tracker streams, and what the delegates are
// handed. Both ends are observed: the samples recorded by the delegates, and the emulator's
// request log and subscriber count. A stream starts with its first delegate and stops when the
// last one leaves, even from inside its own call. A typical test opens a device on its own
// emulator, registers delegates, waits for a number of samples and then compares.
constexpr uint32_t kGazeXds = 1280;
constexpr uint32_t kStreamStop = 1230;

TrackerEmulatorConfig scripted(std::vector<GazeSample> script) {
    TrackerEmulatorConfig config;
    config.gaze_script = std::move(script);
    return config;
}

TEST_F(KitTest, TheSameDelegateTwiceIsCalledTwiceAndNeedsTwoUnregistrations) {
    open_device();
    auto gaze = std::make_shared<GazePoints>();
    ASSERT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);
    // Two registrations still make one subscriber: the second only lengthens the device's own
    // list.
    EXPECT_EQ(emulator_->subscribers(kGazeXds), 1u);
    ASSERT_TRUE(gaze->samples.wait_for_count(20));
    // Every sample arrives twice, one call right after the other.
    std::map<int64_t, int> calls;
    // The map is sorted by timestamp, so its last entry is the newest sample. Calls at 100, 100
    // and 200 give counts of 2 and 1, and the entry for 200 is then dropped.
    for (const auto& sample : gaze->samples.values()) ++calls[sample.timestamp];
    calls.erase(calls.rbegin()->first);  // the newest may be half-delivered
    for (const auto& [timestamp, count] : calls) EXPECT_EQ(count, 2) << timestamp;

    device_->unregisterGazePointDelegate(gaze);
    EXPECT_EQ(emulator_->log().count(kStreamStop), 0u);
    // Taken after the first unregistration, so the ten further calls must come through the entry
    // that is left.
    const size_t before = gaze->samples.size();
    ASSERT_TRUE(gaze->samples.wait_for_count(before + 10));  // still subscribed

    device_->unregisterGazePointDelegate(gaze);
    // Read without waiting: the test relies on the stop request having reached the emulator by the
    // time unregistering returns.
    EXPECT_EQ(emulator_->log().count(kStreamStop), 1u);
    EXPECT_EQ(emulator_->subscribers(kGazeXds), 0u);
}

TEST_F(KitTest, UnregisteringADelegateThatWasNeverRegisteredChangesNothing) {
    open_device();
    auto registered = std::make_shared<GazePoints>();
    auto stranger = std::make_shared<GazePoints>();
    ASSERT_EQ(device_->registerGazePointDelegate(registered), IRVOS_ERROR_NO_ERROR);
    device_->unregisterGazePointDelegate(stranger);
    // Null matches no entry, just like the stranger, and must not stop the stream either.
    device_->unregisterGazePointDelegate(nullptr);
    EXPECT_EQ(emulator_->log().count(kStreamStop), 0u);
    EXPECT_TRUE(registered->samples.wait_for_count(10));
}

TEST_F(KitTest, AFirstRegistrationTheTrackerRefusesListsNothingAndCanBeTriedAgain) {
    open_device();
    OperationFault refuse;
    refuse.status = 0x20000504;  // unknown stream
    // The fault is used up by one request, so the same registration succeeds when it is repeated.
    refuse.times = 1;
    emulator_->set_fault(1220, refuse);
    auto gaze = std::make_shared<GazePoints>();
    EXPECT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NOT_SUPPORTED);
    // Not listed: the next registration is a first one again and starts the stream.
    EXPECT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);
    // One refused and one accepted request. Had the refused delegate stayed listed, the second
    // registration would not have been a first one and would have sent nothing.
    EXPECT_EQ(emulator_->log().count(1220), 2u);
    ASSERT_TRUE(gaze->samples.wait_for_count(10));
    // Listed once: one unregistration ends the stream.
    device_->unregisterGazePointDelegate(gaze);
    EXPECT_EQ(emulator_->log().count(kStreamStop), 1u);
}

TEST_F(KitTest, AnEyeThatIsNotValidIsAbsent) {
    // Left eye invalid (code 4), right eye valid.
    open_device(scripted({GazeSample{.left = {0.2F, 0.3F, 4}, .right = {0.6F, 0.4F, 0}}}));
    auto origins = std::make_shared<GazeOrigins>();
    auto positions = std::make_shared<EyePositions>();
    ASSERT_EQ(device_->registerGazeOriginDelegate(origins), IRVOS_ERROR_NO_ERROR);
    ASSERT_EQ(device_->registerEyePositionNormalizedDelegate(positions), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(origins->samples.wait_for_count(5));
    ASSERT_TRUE(positions->samples.wait_for_count(5));
    // Goes through pointers because a Recording holds a mutex and cannot be copied.
    for (const auto* recording : {&origins->samples, &positions->samples}) {
        for (const EyesSample& sample : recording->values()) {
            EXPECT_FALSE(sample.left.has_value());
            EXPECT_TRUE(sample.right.has_value());
            EXPECT_GT(sample.timestamp, 0);
        }
    }
}

TEST_F(KitTest, AGazePointThatIsNotValidStillArrives) {
    open_device(scripted({GazeSample{.left = {0.2F, 0.3F, 4}, .right = {0.6F, 0.4F, 4}}}));
    auto gaze = std::make_shared<GazePoints>();
    ASSERT_EQ(device_->registerGazePointDelegate(gaze), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(gaze->samples.wait_for_count(5));
    for (const auto& sample : gaze->samples.values()) {
        EXPECT_FALSE(sample.valid);
        // The coordinates must be zero, not the scripted 0.2 and 0.3 of an eye that is marked
        // invalid.
        EXPECT_EQ(sample.x, 0.0F);
        EXPECT_EQ(sample.y, 0.0F);
    }
}

// Records the lent gaze data and what a call into the interface answers from inside.
class GazeData : public GazeDataDelegate {
public:
    explicit GazeData(irvos_device_t* device) : device_(device) {}
    void gazeDataUpdated(const irvos_gaze_data_t* data) override {
        irvos_track_box_t box{};
        // Only the answer matters; the box is never read. It is recorded before the sample, so a
        // wait for five samples also guarantees five answers to check.
        inside.add(irvos_get_track_box(device_, &box));
        // The data is only lent for the duration of the call, so the struct itself is stored and
        // not the pointer.
        samples.add(*data);
    }
    Recording<irvos_gaze_data_t> samples;
    Recording<irvos_error_t> inside;

private:
    // Borrowed from the device object, which has to outlive the calls made here.
    irvos_device_t* device_;
};

TEST_F(KitTest, GazeDataDelegatesAreCalledOnTheLoopThreadInsideTheDelivery) {
    open_device(scripted({GazeSample{.left = {0.2F, 0.3F, 0}, .right = {0.6F, 0.4F, 4}}}));
    auto data = std::make_shared<GazeData>(device_->context());
    ASSERT_EQ(device_->registerGazeDataDelegate(data), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(data->samples.wait_for_count(5));
    for (const irvos_gaze_data_t& sample : data->samples.values()) {
        // The script gives the left eye code 0 and the right eye code 4, which must come out as
        // valid and invalid.
        EXPECT_EQ(sample.left.gaze_point_validity, IRVOS_VALIDITY_VALID);
        EXPECT_EQ(sample.right.gaze_point_validity, IRVOS_VALIDITY_INVALID);
        EXPECT_FLOAT_EQ(sample.left.gaze_point_on_display_normalized_xy[0], 0.2F);
    }
    const auto names = data->samples.thread_names();
    // Recording::add notes the name of the calling thread. Linux thread names hold up to 15
    // characters, so the 12 of this one arrive whole.
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const std::string& n) { return n == "veyra-device"; }));
    for (irvos_error_t answer : data->inside.values()) EXPECT_EQ(answer, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
    device_->unregisterGazeDataDelegate(data);
    EXPECT_EQ(emulator_->log().count(kStreamStop), 1u);
}

// Unregisters itself from inside its first gazeDataUpdated, where the client interface
// refuses every call.
class LeavingGazeData : public GazeDataDelegate, public std::enable_shared_from_this<LeavingGazeData> {
public:
    // Held weakly because the device owns its delegates: a shared pointer back would form a cycle,
    // and the device would not end while this delegate is registered.
    explicit LeavingGazeData(std::weak_ptr<VeyraDevice> device) : device_(std::move(device)) {}
    void gazeDataUpdated(const irvos_gaze_data_t*) override {
        // Deliveries after the first do nothing, so the delegate unregisters only once.
        if (left_) return;
        left_ = true;
        // Passes the very object that was registered, which is what the device looks for.
        // shared_from_this needs an existing shared owner, which make_shared provides in the test.
        if (const auto device = device_.lock()) device->unregisterGazeDataDelegate(shared_from_this());
        // Opened last, so whoever waits knows that the unregistration has already returned.
        gone.open();
    }
    Latch gone;

private:
    std::weak_ptr<VeyraDevice> device_;
    bool left_ = false;  // the loop thread's
};

TEST_F(KitTest, TheLastDelegateLeavingFromInsideItsCallEndsTheSubscriptionAfterIt) {
    open_device();
    auto leaving = std::make_shared<LeavingGazeData>(device_);
    ASSERT_EQ(device_->registerGazeDataDelegate(leaving), IRVOS_ERROR_NO_ERROR);
    ASSERT_TRUE(leaving->gone.wait());
    // Waits for the request where other tests read the count at once: the interface refuses calls
    // during a delivery, so the stop can only be sent after the delegate's call has returned.
    ASSERT_TRUE(emulator_->log().wait_for_request(kStreamStop, kKitPatience));
    EXPECT_EQ(emulator_->subscribers(kGazeXds), 0u);

    // The next first delegate subscribes the stream anew.
    auto data = std::make_shared<GazeData>(device_->context());
    EXPECT_EQ(device_->registerGazeDataDelegate(data), IRVOS_ERROR_NO_ERROR);
    EXPECT_TRUE(data->samples.wait_for_count(5));
    EXPECT_EQ(emulator_->subscribers(kGazeXds), 1u);
}

TEST_F(KitTest, AConnectionStateDelegateIsRemovedOnlyByItsOwnObject) {
    open_device();
    auto registered = std::make_shared<ConnectionStates>();
    // Same class and same content as `registered`, but never registered itself. Unregistering it
    // must leave the other in place, so the match has to be by object.
    auto look_alike = std::make_shared<ConnectionStates>();
    auto removed = std::make_shared<ConnectionStates>();
    device_->registerConnectionStateDelegate(registered);
    device_->registerConnectionStateDelegate(removed);
    device_->unregisterConnectionStateDelegate(look_alike);
    device_->unregisterConnectionStateDelegate(removed);
    emulator_->unplug();  // still listening: lost, then back at once
    ASSERT_TRUE(registered->states.wait_for_count(2));
    EXPECT_EQ(registered->states.values(), (std::vector<bool>{false, true}));
    // The wait above shows that state changes were delivered, so a count of zero does not merely
    // mean that nothing had happened yet.
    EXPECT_EQ(removed->states.size(), 0u);
    EXPECT_EQ(look_alike->states.size(), 0u);
}

}  // namespace
}  // namespace irvos::testing
