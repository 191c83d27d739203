// The entry points of the device, streams and capability families on a device block without a
// tracker: argument checks, log lines, the callback-in-progress refusal, the cached states and
// the rules that need no tracker traffic. (A request to the tracker would fail loudly here: the
// block has none.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/api/irvos.h"
#include "src/api/tests/failure_lines.h"
#include "src/core/capabilities.h"
#include "src/core/delivery.h"
#include "src/core/monotonic_clock.h"
#include "src/core/receivers.h"
#include "src/core/tests/device_block.h"

namespace {

using irvos::testing::BlockDevice;
using irvos::testing::failure;
using irvos::testing::lines;

// Does nothing, for tests that need only a registration. They tell subscriptions apart by the user
// data.
void ignore_notification(const irvos_notification_t*, void*) {}

TEST(Subscriptions, TwiceGivesAlreadySubscribedAndKeepsTheFirstCallback) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    // Only the addresses of these two matter: each serves as distinct user data, so the slot shows
    // whose subscription it holds.
    int first = 0;
    int second = 0;
    ASSERT_EQ(irvos_notifications_subscribe(device.device, ignore_notification, &first), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_notifications_subscribe(device.device, ignore_notification, &second),
              IRVOS_ERROR_ALREADY_SUBSCRIBED);
    // The slot still points at first, so the refused call overwrote nothing.
    EXPECT_EQ(device->slots.notifications.user_data, &first);
    // One refusal writes two lines, the shared helper's first and then the entry point's, both
    // with the same code. The whole log is compared, so the successful first subscription must
    // have written nothing.
    EXPECT_EQ(lines(device.log),
              (std::vector<std::string>{
                  failure("subscription_helpers", "IRVOS_ERROR_ALREADY_SUBSCRIBED", "0000000b", "irvos_subscribe_to"),
                  failure("irvos_streams", "IRVOS_ERROR_ALREADY_SUBSCRIBED", "0000000b",
                          "irvos_notifications_subscribe")}));
    // Emptied so that the next comparison covers the two unsubscriptions alone: the first succeeds
    // silently and the second adds its pair of lines.
    device.log.lines.clear();
    EXPECT_EQ(irvos_notifications_unsubscribe(device.device), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_notifications_unsubscribe(device.device), IRVOS_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(lines(device.log),
              (std::vector<std::string>{
                  failure("subscription_helpers", "IRVOS_ERROR_NOT_SUBSCRIBED", "0000000c", "irvos_unsubscribe_from"),
                  failure("irvos_streams", "IRVOS_ERROR_NOT_SUBSCRIBED", "0000000c",
                          "irvos_notifications_unsubscribe")}));
}

// Every unsubscription of the family answers a null device without touching it.
TEST(Subscriptions, NullDeviceUnsubscribe) {
    // The functions share one signature, so a loop over their pointers covers them. With no device
    // there is no log to inspect, only the return value.
    for (irvos_error_t (*unsubscribe)(irvos_device_t*) :
         {irvos_gaze_point_unsubscribe, irvos_gaze_origin_unsubscribe, irvos_eye_position_normalized_unsubscribe,
          irvos_user_presence_unsubscribe, irvos_head_pose_unsubscribe, irvos_notifications_unsubscribe}) {
        EXPECT_EQ(unsubscribe(nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    }
}

TEST(Subscriptions, ArgumentErrors) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    EXPECT_EQ(irvos_gaze_point_subscribe(nullptr, [](const irvos_gaze_point_t*, void*) {}, nullptr),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_notifications_subscribe(device.device, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // The null device gives the first call no way to this log, so both lines come from the missing
    // callback.
    EXPECT_EQ(device.log.lines.size(), 2u);
    device.log.lines.clear();
    // Without any presence source: not supported, without a log line, nothing registered.
    EXPECT_EQ(irvos_user_presence_subscribe(device.device, [](irvos_user_presence_status_t, int64_t, void*) {}, nullptr),
              IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(device->slots.user_presence.subscribed());
    EXPECT_TRUE(device.log.lines.empty());
    // An itp tracker lists no head-pose stream, and this build has no engine service to ask.
    EXPECT_EQ(irvos_head_pose_subscribe(device.device, [](const irvos_head_pose_t*, void*) {}, nullptr),
              IRVOS_ERROR_NOT_AVAILABLE);
    // The refusal must leave the slot empty, so a later delivery finds no half-made subscription.
    EXPECT_FALSE(device->slots.head_pose.subscribed());
    // A single line from the entry point, with none from the subscription helper, unlike the
    // refusal of a second subscription, which logs both.
    EXPECT_EQ(lines(device.log), (std::vector<std::string>{failure("irvos_streams", "IRVOS_ERROR_NOT_AVAILABLE",
                                                                   "00000004", "irvos_head_pose_subscribe")}));
}

// Carries the device into the callback and the answers out of it, because a lambda passed as a
// plain function pointer can't capture anything.
struct Reentry {
    irvos_device_t* device = nullptr;
    std::vector<irvos_error_t> results;
};

TEST(CallbackInProgress, EntryPointsCalledFromACallbackAreRefused) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    Reentry reentry{device.device, {}};
    ASSERT_EQ(irvos_notifications_subscribe(
                  device.device,
                  [](const irvos_notification_t*, void* user_data) {
                      auto* r = static_cast<Reentry*>(user_data);
                      int32_t state = 0;
                      irvos_supported_t supported = 0;
                      r->results.push_back(irvos_notifications_unsubscribe(r->device));
                      r->results.push_back(irvos_get_state_bool(r->device, IRVOS_STATE_PAUSED, &state));
                      r->results.push_back(irvos_stream_supported(r->device, IRVOS_STREAM_GAZE_POINT, &supported));
                      r->results.push_back(irvos_device_process_callbacks(r->device));
                      // Must be refused like the others, as the callback is running on behalf of
                      // this very device and delivery still has to return through it.
                      r->results.push_back(irvos_device_destroy(r->device));
                      // A null API has no context in which a callback could be in progress, so
                      // this one answers with the argument error instead.
                      r->results.push_back(irvos_api_destroy(nullptr));
                  },
                  &reentry),
              IRVOS_ERROR_NO_ERROR);
    const tracker_notification_t notification{TRACKER_NOTIFICATION_TYPE_TRACK_BOX_CHANGED, 0, {}};
    // Puts a notification into the device the way a tracker would, so the delivery below has
    // something to hand to the callback.
    ASSERT_EQ(receive_notification(device.device, &notification), 1);
    device.log.lines.clear();
    deliver_callbacks(device.device);
    // In the order of the pushes above. The results are read straight after delivery without
    // waiting, so the callback has to run inside that call.
    EXPECT_EQ(reentry.results,
              (std::vector<irvos_error_t>{IRVOS_ERROR_CALLBACK_IN_PROGRESS, IRVOS_ERROR_CALLBACK_IN_PROGRESS,
                                          IRVOS_ERROR_CALLBACK_IN_PROGRESS, IRVOS_ERROR_CALLBACK_IN_PROGRESS,
                                          IRVOS_ERROR_CALLBACK_IN_PROGRESS, IRVOS_ERROR_INVALID_PARAMETER}));
    ASSERT_FALSE(device.log.lines.empty());
    EXPECT_EQ(lines(device.log)[0], failure("irvos_streams", "IRVOS_ERROR_CALLBACK_IN_PROGRESS", "00000010",
                                            "irvos_notifications_unsubscribe"));
    // The unsubscription tried from inside the callback was refused, so the registration must have
    // survived it.
    EXPECT_TRUE(device->slots.notifications.subscribed());
}

TEST(States, NotSupportedUntilReadThenTheCachedValues) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    int32_t flag = -1;
    uint32_t number = 0;
    char text[IRVOS_STATE_STRING_SIZE];
    // The status has not been marked valid yet, so even this state, which needs no presence flag,
    // is not supported.
    EXPECT_EQ(irvos_get_state_bool(device.device, IRVOS_STATE_STREAMS_ACTIVE, &flag), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(irvos_get_state_uint32(device.device, IRVOS_STATE_NUMBER_KEY_7, &number), IRVOS_ERROR_NOT_SUPPORTED);

    tracker_device_status_t& status = device->status;
    // Opens the cached status for reading. From here each state depends on its own presence flag,
    // apart from the streams-active one below.
    device->status_valid = true;
    status.state_key_3 = 1;
    status.state_key_3_presence = 1;
    status.state_key_2 = 1;  // streams active: reported without its presence flag
    status.number_key_7 = 42;
    status.number_key_7_presence = 1;
    // std::string::copy adds no terminator, so comparing the text read back with 511 letters also
    // proves that it ends right after the last one.
    std::string(511, 'a').copy(status.text_key_5, 511);
    status.text_key_5_presence = 1;
    EXPECT_EQ(irvos_get_state_bool(device.device, IRVOS_STATE_PAUSED, &flag), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(irvos_get_state_bool(device.device, IRVOS_STATE_STREAMS_ACTIVE, &flag), IRVOS_ERROR_NO_ERROR);
    // The status is valid now, but this state's presence flag was never set, so the answer is
    // still not supported, not a false value. The same holds for text key 6 below.
    EXPECT_EQ(irvos_get_state_bool(device.device, IRVOS_STATE_POWER_SAVE_ACTIVE, &flag), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(irvos_get_state_uint32(device.device, IRVOS_STATE_NUMBER_KEY_7, &number), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(irvos_get_state_string(device.device, IRVOS_STATE_TEXT_KEY_5, text), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(std::string(text), std::string(511, 'a'));
    EXPECT_EQ(irvos_get_state_string(device.device, IRVOS_STATE_TEXT_KEY_6, text), IRVOS_ERROR_NOT_SUPPORTED);

    // A state of another kind is a usage error.
    EXPECT_EQ(irvos_get_state_bool(device.device, IRVOS_STATE_TEXT_KEY_5, &flag), IRVOS_ERROR_INVALID_PARAMETER);
    // Paused is present in the cache and was read as a bool above, so the refusal comes from the
    // kind of getter and not from a missing value.
    EXPECT_EQ(irvos_get_state_uint32(device.device, IRVOS_STATE_PAUSED, &number), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_get_state_string(device.device, IRVOS_STATE_NUMBER_KEY_7, text), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_get_state_bool(device.device, IRVOS_STATE_PAUSED, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
}

TEST(Capabilities, CalibrationKindsFollowTheGeneration) {
    struct Case {
        const char* generation;
        irvos_supported_t two_d;
        irvos_supported_t three_d;
    };
    // The pairs pin down how names are matched. VR2 and VRX-9 both get 3D, while MRV3-W gets
    // neither kind and MRV3-WX gets 2D, so MRV3-W must be compared whole: a prefix match would
    // take in MRV3-WX too.
    const Case cases[] = {{"MRV4", 1, 0}, {"VR2", 0, 1}, {"VRX-9", 0, 1}, {"MRV3-W", 0, 0}, {"MRV3-WX", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        // A new block for each case, so no cached answer from the previous generation can be
        // returned.
        BlockDevice device;
        ASSERT_NE(device.device, nullptr);
        // The serial number stays the same in each case, so only the generation can explain a
        // different answer.
        device.identify("MRV40-000000001", c.generation);
        // Starts as neither 0 nor 1, so a call that reports success without writing an answer
        // fails the comparison.
        irvos_supported_t answer = -1;
        EXPECT_EQ(irvos_capability_supported(device.device, IRVOS_CAPABILITY_CALIBRATION_2D, &answer),
                  IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(answer, c.two_d);
        EXPECT_EQ(irvos_capability_supported(device.device, IRVOS_CAPABILITY_CALIBRATION_3D, &answer),
                  IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(answer, c.three_d);
    }
}

TEST(Capabilities, ListedModelsAnswerTheDisplayAreaWithoutAskingAndTheAnswerIsCached) {
    // The generation is the same for the three, so the serial number decides: those starting MRV22
    // and MRV23 answer 0, the one starting MRV30 answers 1.
    const std::pair<const char*, irvos_supported_t> cases[] = {{"MRV22-1", 0}, {"MRV23-77", 0}, {"MRV30-5", 1}};
    for (const auto& [serial, expected] : cases) {
        SCOPED_TRACE(serial);
        BlockDevice device;  // it has no tracker: any question to one would crash
        ASSERT_NE(device.device, nullptr);
        device.identify(serial, "MRV4");
        irvos_supported_t answer = -1;
        EXPECT_EQ(irvos_capability_supported(device.device, IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, &answer),
                  IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(answer, expected);
        // The cache needs its own known flag because 0 is a real answer here: for MRV22-1 the
        // entry must count as known although the capability is not supported.
        EXPECT_TRUE(device->capability_cache[IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE].known);
    }
}

TEST(Capabilities, ArgumentsOutsideTheirRangesAreRefused) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    irvos_supported_t answer = 0;
    EXPECT_EQ(irvos_capability_supported(nullptr, IRVOS_CAPABILITY_CALIBRATION_2D, &answer),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(device.log.lines.empty());
    // One value above the range and one below it, since a negative number cast to the enum must
    // not slip past an upper bound check and index the cache.
    EXPECT_EQ(irvos_capability_supported(device.device, static_cast<irvos_capability_t>(5), &answer),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_capability_supported(device.device, static_cast<irvos_capability_t>(-1), &answer),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_stream_supported(device.device, static_cast<irvos_stream_t>(9), &answer),
              IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_stream_supported(device.device, IRVOS_STREAM_GAZE_POINT, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // One line for each of the four refusals made on the device; the null-device call at the top
    // added none.
    EXPECT_EQ(device.log.lines.size(), 4u);
}

TEST(Capabilities, StreamsFromTheListTheSourcesAndTheModel) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    device.identify("MRV31-000000001", "MRV4");
    const tracker_stream_id_t listed[] = {TRACKER_STREAM_ID_GAZE, TRACKER_STREAM_ID_IMAGE,
                                          TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE};
    // Appends to the device's stream list and raises its count, as the lookup depends on both.
    for (const tracker_stream_id_t id : listed) device->streams[device->stream_count++].stream_id = id;
    // Presence and sync port are answered from these two sources and not from the list, which has
    // no entry for either.
    device->presence_source.store(irvos::core::kPresenceFromGaze);
    device->syncport_source.store(irvos::core::kSyncportNone);

    // The one listed gaze stream yields gaze point, gaze origin and gaze data. Presence is 1
    // through its source, the sync port 0 because its source is none, and head pose and wearable 0
    // because nothing provides them.
    const std::pair<irvos_stream_t, irvos_supported_t> expected[] = {
        {IRVOS_STREAM_GAZE_POINT, 1},   {IRVOS_STREAM_GAZE_ORIGIN, 1},       {IRVOS_STREAM_GAZE_DATA, 1},
        {IRVOS_STREAM_USER_PRESENCE, 1}, {IRVOS_STREAM_HEAD_POSE, 0},        {IRVOS_STREAM_WEARABLE, 0},
        {IRVOS_STREAM_DIGITAL_SYNCPORT, 0}, {IRVOS_STREAM_DIAGNOSTICS_IMAGE, 1}};
    for (const auto& [stream, answer] : expected) {
        irvos_supported_t supported = -1;
        EXPECT_EQ(irvos_stream_supported(device.device, stream, &supported), IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(supported, answer) << stream;
    }
    // The model without image streams hides the image stream it lists.
    EXPECT_EQ(supports_stream(device.device, TRACKER_STREAM_ID_IMAGE), 0);
    // Only the identity changes and the list stays as filled above, so the switch from 0 to 1
    // comes from the model alone.
    device.identify("MRV40-000000001", "MRV4");
    EXPECT_EQ(supports_stream(device.device, TRACKER_STREAM_ID_IMAGE), 1);

    // Either source is enough for support; the none value was covered by the table above.
    for (const int32_t source : {irvos::core::kSyncportFromGaze, irvos::core::kSyncportFromTracker}) {
        device->syncport_source.store(source);
        irvos_supported_t supported = 0;
        EXPECT_EQ(irvos_stream_supported(device.device, IRVOS_STREAM_DIGITAL_SYNCPORT, &supported),
                  IRVOS_ERROR_NO_ERROR);
        EXPECT_EQ(supported, 1);
    }
}

TEST(Wait, ArgumentsAndContexts) {
    BlockDevice first;
    BlockDevice second;
    ASSERT_NE(first.device, nullptr);
    ASSERT_NE(second.device, nullptr);
    // An empty wait is refused as well as a count of 1 without an array, so the array is not read
    // in either case.
    EXPECT_EQ(irvos_wait_for_callbacks(nullptr, 0, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_wait_for_callbacks(nullptr, 1, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    // Each block brings its own API context, and one wait can't span two of them.
    irvos_device_t* both[] = {first.device, second.device};
    EXPECT_EQ(irvos_wait_for_callbacks(nullptr, 2, both), IRVOS_ERROR_CONFLICTING_API_INSTANCES);
    // The conflict is logged through the first device's context. Being the only line there, it
    // also shows that the two calls without devices logged nothing to it.
    EXPECT_EQ(lines(first.log), (std::vector<std::string>{failure("irvos", "IRVOS_ERROR_CONFLICTING_API_INSTANCES",
                                                                  "0000000e", "irvos_wait_for_callbacks")}));
}

TEST(Wait, BufferedDataEndsTheWaitAtOnce) {
    BlockDevice device;
    ASSERT_NE(device.device, nullptr);
    device->last_timesync_us = irvos::core::monotonic_us();  // not due: the block has no tracker to ask
    // Handed over before the wait starts, and nothing else feeds the device meanwhile, so a
    // successful return can only be due to data that was already buffered. No presence
    // subscription is needed for that.
    const tracker_presence_data_t presence{1, 2};
    ASSERT_EQ(receive_presence_data(device.device, &presence), 1);
    irvos_device_t* devices[] = {device.device};
    EXPECT_EQ(irvos_wait_for_callbacks(nullptr, 1, devices), IRVOS_ERROR_NO_ERROR);
}

}  // namespace
