// The notification and external signal streams: conversion of the client runtime's notifications,
// delivery against the emulator with the library's own notifications in between (also while a pump
// ends), change types of the external signal around a reconnection, and the external signal's own
// notification callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/internal/callback_threads.h"
#include "research/internal/execution.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/library.h"
#include "research/internal/notification_stream.h"
#include "research/internal/stream_registry.h"
#include "research/qalvo.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

using irvos::testing::DisplayArea;

// An int and not the enumeration, so that a bare number such as 99 can be a case.
struct ConversionCase {
    int client_type;
    uint32_t research_type;
};

TEST(NotificationConversionTest, EveryClientTypeGivesItsResearchType) {
    const ConversionCase cases[] = {
        {IRVOS_NOTIFICATION_TYPE_STREAMS_STATE_CHANGED, IRVOS_RESEARCH_NOTIFICATION_INTERNAL},
        {IRVOS_NOTIFICATION_TYPE_TRACK_BOX_CHANGED, IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED},
        {IRVOS_NOTIFICATION_TYPE_POWER_SAVE_STATE_CHANGED, IRVOS_RESEARCH_NOTIFICATION_INTERNAL},
        {IRVOS_NOTIFICATION_TYPE_PAUSED_STATE_CHANGED, IRVOS_RESEARCH_NOTIFICATION_INTERNAL},
        {IRVOS_NOTIFICATION_TYPE_CUSTOM, IRVOS_RESEARCH_NOTIFICATION_INTERNAL},
        {IRVOS_NOTIFICATION_TYPE_NUMBER_KEY_7_CHANGED, IRVOS_RESEARCH_NOTIFICATION_NUMBER_KEY_7_CHANGED},
        {IRVOS_NOTIFICATION_TYPE_COMBINED_GAZE_FACTOR_CHANGED, IRVOS_RESEARCH_NOTIFICATION_INTERNAL},
        {IRVOS_NOTIFICATION_TYPE_FACE_TYPE_CHANGED, IRVOS_RESEARCH_NOTIFICATION_EYE_TRACKING_MODE_CHANGED},
        {99, IRVOS_RESEARCH_NOTIFICATION_INTERNAL},
    };
    for (const ConversionCase& c : cases) {
        irvos_notification_t client{};
        // Copying the bytes puts a number into the enumeration field without a conversion, which
        // could be undefined for a value out of its range.
        std::memcpy(&client.type, &c.client_type, sizeof client.type);
        // The client's value is filled with 0x55 and the result with 0xAA, so the zeros checked
        // below can come neither from the input nor from memory left as it was: the conversion has
        // to clear the value itself.
        std::memset(&client.value, 0x55, sizeof client.value);
        IrvosResearchNotification notification;
        std::memset(&notification, 0xAA, sizeof notification);
        notification_from_client(client, &notification);
        EXPECT_EQ(notification.notification_type, c.research_type) << "client type " << c.client_type;
        const IrvosResearchNotification zero{};
        EXPECT_EQ(std::memcmp(&notification.value, &zero.value, sizeof zero.value), 0) << "no value";
    }

    irvos_notification_t client{};
    client.type = IRVOS_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED;
    // State 1 means entered; 0 and also 7 mean left, so the conversion has to test for 1 and not
    // for nonzero.
    for (const auto& [state, type] : {std::pair{1, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED},
                                      std::pair{0, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT},
                                      std::pair{7, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT}}) {
        client.value.state = state;
        IrvosResearchNotification notification;
        notification_from_client(client, &notification);
        EXPECT_EQ(notification.notification_type, static_cast<uint32_t>(type)) << state;
    }

    client.type = IRVOS_NOTIFICATION_TYPE_FREQUENCY_CHANGED;
    client.value.float_value = 250.0f;
    IrvosResearchNotification frequency;
    notification_from_client(client, &frequency);
    EXPECT_EQ(frequency.notification_type, IRVOS_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED);
    EXPECT_FLOAT_EQ(frequency.value.output_frequency, 250.0f);

    // A text filling all 512 bytes still ends inside them.
    for (const auto& [client_type, type] :
         {std::pair{IRVOS_NOTIFICATION_TYPE_TEXT_KEY_5_CHANGED, IRVOS_RESEARCH_NOTIFICATION_TEXT_KEY_5_CHANGED},
          std::pair{IRVOS_NOTIFICATION_TYPE_TEXT_KEY_6_CHANGED, IRVOS_RESEARCH_NOTIFICATION_TEXT_KEY_6_CHANGED}}) {
        client.type = client_type;
        // No terminator is left in the client's text. The result keeps 511 of the 512 characters
        // and uses the last byte for the terminator; without it the std::string below would read
        // past the field.
        std::memset(client.value.text, 'k', sizeof client.value.text);
        IrvosResearchNotification text;
        notification_from_client(client, &text);
        EXPECT_EQ(text.notification_type, static_cast<uint32_t>(type));
        EXPECT_EQ(std::string(text.value.text), std::string(511, 'k'));
    }
}

// What the test's callbacks were handed.
struct Seen {
    std::mutex mutex;
    std::vector<IrvosResearchNotification> notifications;
    std::vector<IrvosResearchExternalSignalData> signals;
    // Set for the length of a notification callback; a second call that finds it set is counted in
    // overlaps.
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    // Set: the next "calibration mode left" stays in the callback until the gate opens.
    std::atomic<bool> hold_left{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> gate{false};

    std::vector<uint32_t> types() {
        const std::lock_guard lock(mutex);
        std::vector<uint32_t> out;
        for (const auto& n : notifications) {
            out.push_back(n.notification_type);
        }
        return out;
    }
    // Goes through types, which locks, so it must not be called with the mutex held.
    size_t count_of(uint32_t type) {
        size_t n = 0;
        for (uint32_t t : types()) {
            n += t == type ? 1 : 0;
        }
        return n;
    }
    size_t signal_count() {
        const std::lock_guard lock(mutex);
        return signals.size();
    }
};
Seen* seen = nullptr;

void on_notification(IrvosResearchNotification* notification, void* user_data) {
    EXPECT_EQ(user_data, seen);
    // exchange returns the earlier value and sets the flag in one step, so of two calls at the
    // same moment one is sure to be counted.
    if (seen->inside.exchange(true)) {
        ++seen->overlaps;
    }
    {
        const std::lock_guard lock(seen->mutex);
        seen->notifications.push_back(*notification);
    }
    // Stretches the callback so that a delivery from another thread has time to run into it. The
    // mutex is released by then, so the test can go on reading the lists.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // exchange(false) takes the request, so one notification is held and the later ones pass.
    if (notification->notification_type == IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT &&
        seen->hold_left.exchange(false)) {
        seen->holding = true;
        // Longer than the test waits for the pump's end.
        eventually([] { return seen->gate.load(); }, 2 * kPatience);
    }
    seen->inside = false;
}

void on_signal(IrvosResearchExternalSignalData* data, void*) {
    const std::lock_guard lock(seen->mutex);
    seen->signals.push_back(*data);
}

class NotificationStreamTest : public EmulatedTrackerTest {
protected:
    void SetUp() override {
        EmulatedTrackerTest::SetUp();
        seen = &seen_;
    }
    void TearDown() override {
        // Callbacks may still arrive while the base class tears down, so the pointer is cleared
        // afterwards.
        EmulatedTrackerTest::TearDown();
        seen = nullptr;
    }
    // Sends track-box notifications until one arrives: the subscription is made then.
    bool subscription_made() {
        // Compares with the count from before, so it works a second time in one test. It sends
        // again at every look, and the surplus notifications may arrive after it returned: callers
        // have to expect further track-box ones.
        const size_t before = seen_.count_of(IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED);
        return eventually([&] {
            emulator_->notify(1410);
            return seen_.count_of(IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED) > before;
        });
    }
    Seen seen_;
};

TEST_F(NotificationStreamTest, TrackerNotificationsArriveConvertedAndInternalOnesNever) {
    connect();
    ASSERT_EQ(qalvo_subscribe_to_notifications(tracker_, on_notification, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(subscription_made()) << log().all();
    emulator_->notify(3020);  // power save: client type 5, never delivered
    // From the first point to the second is 20 wide, from the first to the third 10 high. The
    // missing corner is second + third - first: x = 20 + 0 - 0 = 20 and y = 10 + 0 - 10 = 0.
    emulator_->notify(1450, DisplayArea{{0, 10, 0}, {20, 10, 0}, {0, 0, 0}});
    // Sent after the power-save one, so its arrival means the earlier one has been dealt with.
    ASSERT_TRUE(eventually([&] { return seen_.count_of(IRVOS_RESEARCH_NOTIFICATION_DISPLAY_AREA_CHANGED) == 1; }));
    const std::lock_guard lock(seen_.mutex);
    std::vector<IrvosResearchNotification> others;  // all but the track-box ones of subscription_made
    for (const auto& n : seen_.notifications) {
        if (n.notification_type != IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED) {
            others.push_back(n);
        }
    }
    ASSERT_EQ(others.size(), 1u) << "the power-save notification reached no callback";
    const IrvosResearchNotification& area = others.back();
    EXPECT_FLOAT_EQ(area.value.display_area.width, 20);
    EXPECT_FLOAT_EQ(area.value.display_area.height, 10);
    EXPECT_FLOAT_EQ(area.value.display_area.bottom_right.x, 20);
    EXPECT_FLOAT_EQ(area.value.display_area.bottom_right.y, 0);
    EXPECT_GT(area.system_time_stamp, 0);
}

TEST_F(NotificationStreamTest, AnUnknownClientTypeIsLoggedAndReachesNoCallback) {
    connect();
    ASSERT_EQ(qalvo_subscribe_to_notifications(tracker_, on_notification, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(subscription_made()) << log().all();
    irvos_notification_t unknown{};
    const int32_t unknown_type = 42;
    std::memcpy(&unknown.type, &unknown_type, sizeof unknown.type);
    // The client runtime's callback as the pump would call it: the user data is the callback id.
    for (intptr_t id = 1; id < 64; ++id) {
        notification_stream_on_client_notification(&unknown, reinterpret_cast<void*>(id));
    }
    EXPECT_TRUE(log().wait_for_line("Unknown notification type (42) received from veyra!"));
    // Track-box notifications that subscription_made sent before the first one arrived are
    // still coming in (on a loaded machine for a while): one look at the list, all of them
    // track-box ones.
    const std::vector<uint32_t> types = seen_.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED),
              static_cast<std::ptrdiff_t>(types.size()));
}

TEST_F(NotificationStreamTest, LibraryAndTrackerNotificationsNeverOverlap) {
    connect();
    ASSERT_EQ(qalvo_subscribe_to_notifications(tracker_, on_notification, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(subscription_made()) << log().all();
    QalvoEyeTracker* acting = eyetrackercache_resolve(tracker_);
    IrvosResearchNotification left{};
    left.notification_type = IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT;
    // One thread makes the emulator send while this one reports from inside the library, 100 each,
    // so both sources press on the same callback.
    std::thread tracker_side([&] {
        for (int i = 0; i < 100; ++i) {
            emulator_->notify(1410);
        }
    });
    for (int i = 0; i < 100; ++i) {
        report_notification(acting, left);
    }
    tracker_side.join();
    // The track-box ones are not counted, as subscription_made sent an unknown number of them.
    ASSERT_TRUE(eventually([&] { return seen_.count_of(IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT) == 100; }));
    EXPECT_EQ(seen_.overlaps.load(), 0);
}

TEST_F(NotificationStreamTest, ATrackerNotificationWhosePumpEndsWhileItWaitsIsDeliveredAfterTheLibrarysOwn) {
    connect();
    ASSERT_EQ(qalvo_subscribe_to_notifications(tracker_, on_notification, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(subscription_made()) << log().all();
    // The tracker's callback id: the newest one with a receiver of the library's notifications.
    int32_t callback_id = next_callback_id();
    // Walks down from the next id to the first one known to the registry. With none there it stops
    // at 0 and the assertion ends the test.
    while (callback_id > 0 && !has_internal_notification_callback(callback_id)) {
        --callback_id;
    }
    ASSERT_GT(callback_id, 0);
    // The library's own notification sits in the program's callback.
    seen_.hold_left = true;
    IrvosResearchNotification left{};
    left.notification_type = IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT;
    report_notification(eyetrackercache_resolve(tracker_), left);
    // hold_left was set before the report, so the delivery cannot slip through; this wait then
    // shows that it is inside the callback.
    ASSERT_TRUE(eventually([&] { return seen_.holding.load(); }));
    // A pump's tracker notification meanwhile, and the library ending that pump: the pump must
    // end without waiting for the callback, and the notification must not be lost.
    CallbackThread pump_thread;
    irvos_notification_t mode_changed{};
    mode_changed.type = IRVOS_NOTIFICATION_TYPE_FACE_TYPE_CHANGED;
    std::thread pump([&] {
        // Makes this thread the callback thread that pump_thread describes, so started and
        // wait_finished follow the call below.
        const CallbackThreadScope scope(pump_thread);
        notification_stream_on_client_notification(&mode_changed, reinterpret_cast<void*>(intptr_t{callback_id}));
    });
    ASSERT_TRUE(eventually([&] { return pump_thread.started(); }));
    // Waited for on a thread of its own, so a deadlock shows as a time limit passed instead of a
    // test that hangs.
    auto ended = std::async(std::launch::async, [&] {
        const WaitingFor waiting(pump_thread);
        return pump_thread.wait_finished();
    });
    if (ended.wait_for(kPatience) != std::future_status::ready) {
        // Aborts because a failed assertion would not get out: the future of std::async waits in
        // its destructor for the same call that is stuck.
        std::fprintf(stderr, "the pump's end waits for the library's notification callback: deadlocked\n");
        std::fflush(stderr);
        std::abort();
    }
    EXPECT_TRUE(ended.get());
    pump.join();
    // The pump has ended with the notification undelivered: it was left for later and not pushed
    // into the busy callback.
    EXPECT_EQ(seen_.count_of(IRVOS_RESEARCH_NOTIFICATION_EYE_TRACKING_MODE_CHANGED), 0u);
    seen_.gate = true;
    // With the gate open the held call returns and the waiting notification follows, once and
    // without overlap.
    EXPECT_TRUE(eventually([&] { return seen_.count_of(IRVOS_RESEARCH_NOTIFICATION_EYE_TRACKING_MODE_CHANGED) == 1; }));
    EXPECT_EQ(seen_.overlaps.load(), 0);
}

// A library notification whose delivery has taken the API context when the stop begins: the stop
// frees the context only after the execution thread delivered what it holds, so the delivery reads
// its clock from a live context however long it is held.
std::atomic<bool> clock_read_held{false};
std::atomic<bool> context_alive_at_read{false};

TEST_F(NotificationStreamTest, TheStopFreesTheApiContextOnlyAfterTheLibrarysDeliveriesEnded) {
    connect();
    ASSERT_EQ(qalvo_subscribe_to_notifications(tracker_, on_notification, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(subscription_made()) << log().all();
    clock_read_held.store(false);
    context_alive_at_read.store(false);
    // The destructor takes the hook out however the test is left, also when an ASSERT returns
    // early; later tests would run into it otherwise.
    const struct HookGoes {
        ~HookGoes() { notification_stream_set_clock_hook(nullptr); }
    } hook_goes;
    notification_stream_set_clock_hook([] {
        // The first clock read alone is held; later ones pass at once.
        if (clock_read_held.exchange(true)) {
            return;
        }
        // Held until the stop freed the context or began to drain the execution thread (it then
        // takes no more work), whichever it does first.
        eventually([] { return library_api() == nullptr || !execution_queue([] {}); });
        // Queuing an empty task was the probe for the drain, a refusal meaning that it began. If
        // the stop freed the context first, library_api is null here and the test fails; with the
        // drain first it is still there.
        context_alive_at_read.store(library_api() != nullptr);
    });
    IrvosResearchNotification left{};
    left.notification_type = IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT;
    report_notification(eyetrackercache_resolve(tracker_), left);
    // The stop must begin with the delivery already inside the hook, or there would be nothing for
    // it to wait for.
    ASSERT_TRUE(eventually([] { return clock_read_held.load(); }));
    EXPECT_EQ(stop(), QALVO_STATUS_OK);
    EXPECT_TRUE(context_alive_at_read.load()) << "the clock was read through a freed API context";
}

TEST_F(NotificationStreamTest, ExternalSignalMarksTheFirstSampleAndTheFirstAfterAReconnection) {
    connect();
    ASSERT_EQ(qalvo_subscribe_to_notifications(tracker_, on_notification, seen), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_subscribe_to_external_signal_data(tracker_, on_signal, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.signal_count() >= 3; })) << log().all();
    {
        const std::lock_guard lock(seen_.mutex);
        // Change type 1 marks the first sample of the subscription and 0 the ones that follow; 2
        // is expected once, on the first after the reconnection.
        EXPECT_EQ(seen_.signals[0].change_type, 1u);
        EXPECT_EQ(seen_.signals[1].change_type, 0u);
        EXPECT_EQ(seen_.signals[2].change_type, 0u);
        EXPECT_LT(seen_.signals[0].device_time_stamp, seen_.signals[1].device_time_stamp);
    }
    emulator_->unplug();
    ASSERT_TRUE(eventually([&] { return seen_.count_of(IRVOS_RESEARCH_NOTIFICATION_CONNECTION_RESTORED) == 1; }))
        << log().all();
    // Samples the pump took before the notification may still be on their way: the marked one
    // and one after it are waited for.
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(seen_.mutex);
        const auto marked = std::find_if(seen_.signals.begin(), seen_.signals.end(),
                                         [](const IrvosResearchExternalSignalData& s) { return s.change_type == 2; });
        // The second condition asks for a sample behind the marked one, which the last check of
        // the test needs.
        return marked != seen_.signals.end() && marked + 1 != seen_.signals.end();
    })) << log().all();
    const std::lock_guard lock(seen_.mutex);
    // subscription_made is not used in this test, so no track-box notification of its making comes
    // before the lost connection.
    EXPECT_EQ(seen_.notifications.front().notification_type, IRVOS_RESEARCH_NOTIFICATION_CONNECTION_LOST);
    size_t marked = 0;
    // Starts at 1 because sample 0 carries the 1 checked above, which may not come again after the
    // reconnection.
    for (size_t i = 1; i < seen_.signals.size(); ++i) {
        marked += seen_.signals[i].change_type == 2 ? 1 : 0;
        EXPECT_NE(seen_.signals[i].change_type, 1u);
    }
    EXPECT_EQ(marked, 1u);
    EXPECT_EQ(seen_.signals.back().change_type, 0u);
}

TEST_F(NotificationStreamTest, TheLastExternalSignalCallbackEndsItsNotificationCallbackOnly) {
    connect();
    QalvoEyeTracker* acting = eyetrackercache_resolve(tracker_);
    ASSERT_EQ(qalvo_subscribe_to_external_signal_data(tracker_, on_signal, seen), QALVO_STATUS_OK);
    // Checked before the program subscribes to notifications, so the entry can be the signal
    // stream's own.
    EXPECT_TRUE(external_signal_stream_has_notification_entry(acting));
    ASSERT_EQ(qalvo_subscribe_to_notifications(tracker_, on_notification, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.signal_count() >= 1; })) << log().all();
    ASSERT_EQ(qalvo_unsubscribe_from_external_signal_data(tracker_, on_signal), QALVO_STATUS_OK);
    // The last signal callback is gone and with it the stream's entry, while the program's
    // callback on the same tracker has to stay.
    EXPECT_FALSE(external_signal_stream_has_notification_entry(acting));
    ASSERT_TRUE(subscription_made()) << "the program's own callback keeps receiving";

    ASSERT_EQ(qalvo_unsubscribe_from_notifications(tracker_, on_notification), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_subscribe_to_external_signal_data(tracker_, nullptr, seen), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_subscribe_to_notifications(nullptr, on_notification, seen), QALVO_STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace irvos::research::testing
