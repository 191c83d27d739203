// The itp tracker against the tracker emulator in this process: version agreement, trackers
// that cannot be connected, late answers, the on-connected callback, waiters and requests,
// every stream and notification the emulator sends, rows it cannot use, refusing receivers,
// and time synchronisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "modules/tracker/tests/emulator_harness.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::tracker::testing {
namespace {

using irvos::testing::EntryKind;
using irvos::testing::NegativeRow;
using irvos::testing::OperationFault;
using irvos::testing::TimesyncFault;
using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;
using std::chrono::milliseconds;

// The limit drive_until hands to eventually() for one condition. It is a ceiling for a loaded
// machine, not a delay: the loop ends as soon as the condition holds.
constexpr milliseconds kPatience{20'000};

// Nothing is started on construction. A test calls start() first, because connect() and the
// counters below dereference the emulator that start() creates.
class WithEmulator : public EmulatorTracker {
protected:
    // Drives the tracker as the device core does until `done` holds; the results it gave.
    std::vector<tracker_error_t> drive_until(const std::function<bool()>& done) {
        // Gets one entry per round, in order, from tracker_process_data. The result of the wait is
        // not recorded, and an error does not end the loop, so a test can look for an expected
        // failure afterwards with has().
        std::vector<tracker_error_t> results;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns one. After a time-out the test goes on with the results gathered so
        // far, and the log is printed.
        EXPECT_TRUE(eventually(
            [&] {
                tracker_time_out_info_t info{};
                tracker_wait_for_data(harness.tracker, 20'000, &info, nullptr);
                // Runs whatever the wait returned, and before `done` is asked, so even a condition
                // that already holds costs one wait and one processing round.
                results.push_back(tracker_process_data(harness.tracker));
                return done();
            },
            kPatience))
            << harness.log.all();
        return results;
    }
    // T is deduced from the member pointer, so the same condition serves gaze, presence and
    // notifications alike.
    template <typename T>
    std::function<bool()> at_least(const std::vector<T> Received::*list, size_t n) {
        // Copies `list` and `n`, so a temporary such as `before + 1` may be passed, but it reaches
        // the harness through `this` and must not outlive the fixture.
        return [=, this] { return harness.received.count(list) >= n; };
    }
    // Counts over the emulator's whole log, so a test either expects a total or compares with an
    // earlier count. The connection made by connect() is not included: the count is still 0 right
    // after it.
    size_t timesync_connections() const {
        size_t n = 0;
        for (const auto& entry : emulator->log().entries()) {
            n += entry.kind == EntryKind::kConnected && entry.operation == 3 ? 1 : 0;
        }
        return n;
    }
    // Counts what reached the emulator, answered or not: a call that gets no reply still adds its
    // three sends.
    size_t timesync_requests() const {
        size_t n = 0;
        for (const auto& entry : emulator->log().entries()) n += entry.kind == EntryKind::kTimesync ? 1 : 0;
        return n;
    }

};

// Looks at the whole run, because the round in which a bad row or a refused record is met depends
// on timing.
bool has(const std::vector<tracker_error_t>& results, tracker_error_t error) {
    return std::find(results.begin(), results.end(), error) != results.end();
}

// ---- Connecting. ----

TEST_F(WithEmulator, AgreesTheHighestVersionBothSpeak) {
    // 0x10008 is the top of the list the tracker offers and 0x10004 lies inside it, so in both
    // rounds the agreed version has to be the emulator's own.
    for (uint32_t spoken : {0x10008u, 0x10004u}) {
        SCOPED_TRACE(spoken);
        TrackerEmulatorConfig config;
        config.protocol_version = spoken;
        start(config);
        Harness connected;
        ASSERT_EQ(connected.create(emulator->itp_url()), TRACKER_ERROR_NO_ERROR) << connected.log.all();
        uint32_t version = 0;
        EXPECT_EQ(tracker_get_protocol_version(connected.tracker, &version), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(version, spoken);
        const auto offered = emulator->log().requests(1000);
        // A single request settles the version, also when the emulator speaks an older one: the
        // tracker does not ask again with a lower number. Its transaction id of 1 shows that it is
        // the first request sent.
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].transaction_id, 1u);
        // The offer is the same nine versions in rising order in both rounds; with 0x10004 spoken,
        // the fifth of them is agreed.
        EXPECT_EQ(offered[0].numbers, (std::vector<double>{0x10000, 0x10001, 0x10002, 0x10003, 0x10004, 0x10005,
                                                            0x10006, 0x10007, 0x10008}));
        // The tracker goes before the emulator, so it is destroyed while its peer still exists.
        // The next round then starts from a new emulator with an empty log.
        connected.destroy();
        emulator.reset();
    }
}

// An answer of the wrong shape is an internal error, while a well-formed refusal status becomes
// "not supported". In these cases creation fails, no tracker is handed out and the failure is
// logged under the connect step.
TEST_F(WithEmulator, VersionAnswersThatCannotBeUsedFailTheConnection) {
    start();
    const struct {
        const char* name;
        OperationFault fault;
        tracker_error_t expected;
    } cases[] = {
        {"two values", {.extra_value = true}, TRACKER_ERROR_INTERNAL},
        {"a signed value", {.wrong_type = true}, TRACKER_ERROR_INTERNAL},
        {"a refusal", {.status = 0x20000501u}, TRACKER_ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->set_fault(1000, c.fault);
        Harness refused;
        EXPECT_EQ(refused.create(emulator->itp_url()), c.expected);
        EXPECT_EQ(refused.tracker, nullptr);
        EXPECT_TRUE(refused.log.has(failure_line("tracker_itp", c.expected, "connect"))) << refused.log.all();
        // Removes the fault at the end of the round, so it cannot mix with the one the next case
        // sets.
        emulator->clear_faults();
    }
}

TEST_F(WithEmulator, UnreachableTrackerLeavesTheOutPointerAndTheBufferReusable) {
    start();
    // A made-up address that is compared but not dereferenced here. Being neither null nor a real
    // tracker, it reveals a failed create that stores either of them.
    auto* const untouched = reinterpret_cast<tracker_t*>(0x5678);
    for (const bool vanished : {true, false}) {
        SCOPED_TRACE(vanished ? "no socket" : "nobody listening");
        // Two different failures at the socket, a missing one and one nobody listens on, must give
        // the same error.
        vanished ? emulator->vanish() : emulator->refuse_connections();
        harness.tracker = untouched;
        EXPECT_EQ(harness.create(emulator->itp_url()), TRACKER_ERROR_CONNECTION_FAILED);
        EXPECT_EQ(harness.tracker, untouched);
        // Logged under tracker_create, unlike the unusable version answers above, which are logged
        // under the connect step of tracker_itp.
        EXPECT_TRUE(harness.log.has(failure_line("tracker", TRACKER_ERROR_CONNECTION_FAILED, "tracker_create")));
        emulator->come_back();
    }
    // A failed create leaves the pointer as it was, so if the connect below failed, the made-up
    // address would still be there when the harness is torn down.
    harness.tracker = nullptr;
    // The same harness connects after two failed attempts, which shows that they left its buffer
    // usable.
    connect();
}

// Calls tracker_create directly instead of through the Harness, because the test has to choose the
// buffer size it passes.
TEST_F(WithEmulator, BufferOneByteShortIsRefused) {
    start();
    tracker_config_t config{};
    std::snprintf(config.url, sizeof config.url, "%s", emulator->itp_url().c_str());
    std::vector<uint8_t> buffer(TRACKER_ITP_BUFFER_SIZE);
    tracker_t* tracker = nullptr;
    // The storage has its full size in both calls and only the stated size is one less, so the
    // refusal must come from the size check.
    EXPECT_EQ(tracker_create(&tracker, &config, nullptr, nullptr, buffer.data(), buffer.size() - 1, nullptr, nullptr),
              TRACKER_ERROR_BUFFER_TOO_SMALL);
    // No version request was logged, so the size is checked before the tracker talks to the
    // emulator.
    EXPECT_EQ(emulator->log().count(1000), 0u);
    ASSERT_EQ(tracker_create(&tracker, &config, nullptr, nullptr, buffer.data(), buffer.size(), nullptr, nullptr),
              TRACKER_ERROR_NO_ERROR);
    // Must come before `buffer` goes out of scope, since the tracker was created in that memory.
    EXPECT_EQ(tracker_destroy(tracker), TRACKER_ERROR_NO_ERROR);
}

// ---- Requests. ----

TEST_F(WithEmulator, LateAnswerFailsTheRequestAndIsDropped) {
    start();
    connect();
    // The answer to the gaze start is held back 3.5 s, longer than the tracker waits for it. With
    // `times = 1` later gaze starts are answered normally.
    emulator->set_fault(1220, {.delay = milliseconds(3'500), .times = 1});
    // The next answer leaves after the late one, so the late one is read first and must be dropped.
    emulator->set_fault(1230, {.delay = milliseconds(1'000), .times = 1});
    // If the tracker gives up after, say, 3 s, the stop is sent then and its answer leaves at
    // about 4 s, behind the late one at 3.5 s. A much shorter wait in the tracker would reverse
    // that order, and these two delays would need adjusting.
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
    // Success here means the late answer to the start was not taken for the answer to the stop.
    EXPECT_EQ(tracker_gaze_stop(harness.tracker), TRACKER_ERROR_NO_ERROR);
    // One more request shows that requests and answers still pair up; the subscriber count
    // confirms it from the emulator's side.
    EXPECT_EQ(tracker_presence_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(emulator->subscribers(1284), 1u);
}

// The callback runs with the tracker lock held; its gaze start must not take the lock again, and
// the rows written before the start's answer reach the receiver during the callback. The rows of
// the emulator's stream timer meet those rows, as on a loaded machine: every row still arrives
// once and in the order of its time stamp.
TEST_F(WithEmulator, OnConnectedCallbackStartsGazeWithoutDeadlockOrLoss) {
    start();
    // Three rows are written ahead of the answer, so the thread waiting for that answer has to
    // deliver them while it is still inside the callback.
    emulator->set_fault(1220, {.streams_before = 3, .race_stream_timer = true, .times = 1});
    // Carries the callback's findings out through its user pointer. `started` begins as an error,
    // so a callback that did not run fails the check after create.
    struct Seen {
        Received* received;
        tracker_error_t started = TRACKER_ERROR_INTERNAL;
        size_t rows_during_callback = 0;
    } seen{&harness.received};
    const auto start_gaze = [](tracker_t* tracker, void* user) {
        auto& s = *static_cast<Seen*>(user);
        s.started = tracker_gaze_start(tracker);
        // Counted before the callback returns, so it covers just the rows delivered while the
        // start was waiting for its answer.
        s.rows_during_callback = s.received->count(&Received::gaze);
        return s.started;
    };
    ASSERT_EQ(harness.create(emulator->itp_url(), start_gaze, &seen), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(seen.started, TRACKER_ERROR_NO_ERROR);
    // At least three, not exactly three, because the stream timer may add rows of its own in the
    // meantime.
    EXPECT_GE(seen.rows_during_callback, 3u);
    // Ten rows beyond those of the callback take the order check below across the change from rows
    // read during the request to rows read by the drive loop.
    drive_until(at_least(&Received::gaze, seen.rows_during_callback + 10));
    std::lock_guard lock(harness.received.mutex);
    // Strictly rising time stamps rule out both a repeated row and two rows that changed places.
    for (size_t i = 1; i < harness.received.gaze.size(); ++i) {
        EXPECT_GT(harness.received.gaze[i].timestamp_us, harness.received.gaze[i - 1].timestamp_us);
    }
}

// A thread waiting with the lock is woken by a request, lets it run, and returns once the
// requesting thread has handled a stream row.
TEST_F(WithEmulator, WaiterHoldingTheLockIsWokenByARequestAndReturnsAfterARow) {
    start();
    connect();
    // One row is written before the answer, so the requesting thread reads it while waiting for
    // the answer. That row is what lets the waiter return.
    emulator->set_fault(1220, {.streams_before = 1, .times = 1});
    std::atomic<int> waiter_id{0};
    // `info` and `waited` are plain variables written by the waiter thread, so they may be read
    // only after join().
    tracker_time_out_info_t info{};
    tracker_error_t waited = TRACKER_ERROR_INTERNAL;
    std::thread waiter([&] {
        waiter_id = current_thread_id();
        // The time-out is set far beyond the length of the test, so a return with `timed_out` at 0
        // can be put down to the row.
        waited = tracker_wait_for_data(harness.tracker, 60'000'000, &info, nullptr);
    });
    // A published id shows just that the thread has started; it must also be asleep, or the
    // request could run before the wait begins and nothing would be woken.
    ASSERT_TRUE(eventually([&] { return waiter_id != 0 && thread_is_sleeping(waiter_id); }));
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    waiter.join();
    EXPECT_EQ(waited, TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(info.timed_out, 0u);
    EXPECT_GE(harness.received.count(&Received::gaze), 1u);
}

// ---- Streams and notifications. ----

void expect_xyz(const float (&v)[3], double x, double y, double z) {
    // The tolerance covers the difference between the float fields and expected values computed in
    // double. Taking the array by reference makes the compiler insist on exactly three elements.
    EXPECT_NEAR(v[0], x, 1e-4);
    EXPECT_NEAR(v[1], y, 1e-4);
    EXPECT_NEAR(v[2], z, 1e-4);
}

TEST_F(WithEmulator, EveryStreamReachesItsReceiverWithItsFields) {
    TrackerEmulatorConfig config;
    // Left eye first, each as x, y and validity. On the default display area, the left eye's
    // (0.25, 0.75) becomes the point (-132.5, 105, 22.5): -265 + 132.5, 330 - 225 and 60 - 37.5.
    config.gaze_script = {{{0.25f, 0.75f, 0}, {0.5f, 0.5f, 1}}};
    start(config);
    connect();
    // The eight streams run together on one connection, so a row handed to the wrong receiver
    // would show up in the checks below.
    for (auto start_stream : {tracker_gaze_start, tracker_presence_start, tracker_image_start, tracker_clean_ir_start,
                              tracker_wearable_start, tracker_diagnostics_image_start,
                              tracker_digital_syncport_data_start, tracker_custom_stream_start}) {
        ASSERT_EQ(start_stream(harness.tracker), TRACKER_ERROR_NO_ERROR);
    }
    // Two of each, because some checks compare the first row with the second: the gaze time stamp,
    // the diagnostics frame index and the syncport value.
    const auto results = drive_until([&] {
        const Received& r = harness.received;
        return r.count(&Received::gaze) >= 2 && r.count(&Received::presence) >= 2 &&
               r.count(&Received::images) >= 2 && r.count(&Received::clean_ir) >= 2 &&
               r.count(&Received::wearable) >= 2 && r.count(&Received::diagnostics) >= 2 &&
               r.count(&Received::syncport) >= 2 && r.count(&Received::custom) >= 2;
    });
    // An unusable row would show as an internal error and a record its receiver did not take as a
    // failed operation; neither may occur here.
    EXPECT_FALSE(has(results, TRACKER_ERROR_INTERNAL));
    EXPECT_FALSE(has(results, TRACKER_ERROR_OPERATION_FAILED));
    // Held to the end of the test, because the checks below use references into the received
    // lists.
    std::lock_guard lock(harness.received.mutex);

    const tracker_gaze_data_t& g = harness.received.gaze[0];
    EXPECT_GT(g.timestamp_us, 0);
    expect_xyz(g.left.gaze_origin_mm, -30, 5, 600);
    expect_xyz(g.left.eye_position_normalized, 0.45, 0.5, 0.5);
    // The display area's default corners: (-265, 330, 60), (265, 330, 60), (-265, 30, 10).
    expect_xyz(g.left.gaze_point_xyz, -265 + 0.25 * 530, 330 - 0.75 * 300, 60 - 0.75 * 50);
    EXPECT_FLOAT_EQ(g.left.gaze_point_normalized[0], 0.25f);
    EXPECT_FLOAT_EQ(g.left.gaze_point_normalized[1], 0.75f);
    EXPECT_EQ(g.left.eye_scalar, 3.5f);
    EXPECT_EQ(g.left.validity, 0u);
    expect_xyz(g.right.gaze_origin_mm, 30, 5, 600);
    expect_xyz(g.right.eye_position_normalized, 0.55, 0.5, 0.5);
    EXPECT_FLOAT_EQ(g.right.gaze_point_normalized[0], 0.5f);
    EXPECT_EQ(g.right.validity, 1u);
    // Expected to be 1 although the left eye's validity is 0 and only the right eye's is 1.
    EXPECT_EQ(g.combined_gaze_point_validity, 1u);
    // The combined point is the mean of both eyes: (0.25 + 0.5) / 2 = 0.375 across and (0.75 +
    // 0.5) / 2 = 0.625 down.
    EXPECT_FLOAT_EQ(g.combined_gaze_point[0], 0.375f);
    EXPECT_FLOAT_EQ(g.combined_gaze_point[1], 0.625f);
    // Adding the four flags tests them in one line; a single one that is set makes the sum differ
    // from 0.
    EXPECT_EQ(g.syncport_presence + g.extra_17_presence + g.eyeball_left_presence + g.eyeball_right_presence, 0u);
    EXPECT_GT(harness.received.gaze[1].timestamp_us, g.timestamp_us);

    EXPECT_EQ(harness.received.presence[0].status, 2);
    EXPECT_GT(harness.received.presence[0].timestamp_us, 0);

    std::vector<uint8_t> ramp(64 * 48);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i % 251);
    const tracker_image_t& image = harness.received.images[0].image;
    EXPECT_EQ(image.bits_per_pixel, 8u);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_EQ(image.data_size, ramp.size());
    EXPECT_EQ(harness.received.images[0].data, ramp);
    const tracker_clean_ir_t& clean_ir = harness.received.clean_ir[0].clean_ir;
    EXPECT_EQ(clean_ir.width, 64u);
    EXPECT_EQ(clean_ir.column6_present, 1);
    EXPECT_EQ(harness.received.clean_ir[0].data, ramp);

    const tracker_wearable_data_t& w = harness.received.wearable[0];
    expect_xyz(w.left.point_a, -30, 5, 40);
    expect_xyz(w.right.point_a, 30, 5, 40);
    expect_xyz(w.left.point_b, -0.1, 0, 1);
    EXPECT_EQ(w.left.point_a_validity, 1u);
    EXPECT_EQ(w.right.point_b_validity, 1u);
    EXPECT_NEAR(w.left.value_a, 3.5, 1e-4);
    EXPECT_NEAR(w.right.value_b, 0.8, 1e-4);
    EXPECT_EQ(w.column14 + w.column15, 0u);
    EXPECT_FLOAT_EQ(w.left.position_2d[0], 0.25f);
    EXPECT_FLOAT_EQ(w.right.position_2d[1], 0.5f);

    const tracker_diagnostics_image_t& d = harness.received.diagnostics[0].diagnostics;
    // Columns 2 to 4 carry the same 8, 64 and 48 as the bits per pixel, width and height of the
    // plain image above.
    EXPECT_EQ(d.column2, 8u);
    EXPECT_EQ(d.column3, 64u);
    EXPECT_EQ(d.column4, 48u);
    EXPECT_EQ(d.column5, 0u);
    EXPECT_NE(harness.received.diagnostics[1].diagnostics.column6, d.column6);  // the frame index
    EXPECT_EQ(harness.received.diagnostics[0].data, ramp);

    EXPECT_EQ(harness.received.syncport[0].signal, 1u);
    EXPECT_NE(harness.received.syncport[0].value, harness.received.syncport[1].value);  // alternates
    // The payload is these eight bytes with no terminating null, so the length is part of the
    // check.
    EXPECT_EQ(harness.received.custom[0], (std::vector<uint8_t>{'e', 'm', 'u', 'l', 'a', 't', 'o', 'r'}));
}

TEST_F(WithEmulator, EveryNotificationKindReachesTheReceiver) {
    start();
    connect();
    using Check = std::function<void(const tracker_notification_t&)>;
    // Builds a check for notifications that carry a state. The inner lambda copies `expected`,
    // because it is called long after this one has returned.
    const auto state = [](uint32_t expected) -> Check {
        return [=](const tracker_notification_t& n) { EXPECT_EQ(n.value.state, expected); };
    };
    const Check nothing = [](const tracker_notification_t&) {};
    // Several codes do not map one to one. 1640 and 1680 both arrive as type 7 with a float, taken
    // for 1680 from the second number of the pair; 3110 becomes type 10 or 11 depending on its
    // value. A 3180 value of 7 is reported as 3, and the 600 characters of 3200 are cut to 511.
    const struct {
        const char* name;
        std::function<void()> send;
        tracker_notification_type_t type;
        tracker_notification_value_type_t value_type;
        Check check;
    } cases[] = {
        {"1040", [&] { emulator->notify(1040); }, 0, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"1050", [&] { emulator->notify(1050); }, 1, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"1271", [&] { emulator->notify(1271); }, 3, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"1272", [&] { emulator->notify(1272); }, 4, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"1410", [&] { emulator->notify(1410); }, 5, TRACKER_NOTIFICATION_VALUE_TYPE_NONE, nothing},
        {"1450", [&] { emulator->notify(1450, irvos::testing::DisplayArea{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}); }, 6,
         TRACKER_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA,
         [](const tracker_notification_t& n) {
             // Nine different numbers, so a swapped corner or axis cannot go unnoticed.
             expect_xyz(n.value.display_area.top_left_mm_xyz, 1, 2, 3);
             expect_xyz(n.value.display_area.top_right_mm_xyz, 4, 5, 6);
             expect_xyz(n.value.display_area.bottom_left_mm_xyz, 7, 8, 9);
         }},
        {"1640", [&] { emulator->notify_float(1640, 250.0f); }, 7, TRACKER_NOTIFICATION_VALUE_TYPE_FLOAT,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.float_value, 250.0f); }},
        {"1680", [&] { emulator->notify(1680, irvos::testing::FrequencyPair{4, 600}); }, 7,
         TRACKER_NOTIFICATION_VALUE_TYPE_FLOAT,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.float_value, 600.0f); }},
        {"3020", [&] { emulator->notify(3020); }, 8, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"3030", [&] { emulator->notify(3030); }, 9, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"3110 0", [&] { emulator->notify(3110, 0u); }, 10, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(0)},
        {"3110 1", [&] { emulator->notify(3110, 1u); }, 11, TRACKER_NOTIFICATION_VALUE_TYPE_STATE, state(1)},
        {"3180 1", [&] { emulator->notify(3180, 1u); }, 12, TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.enabled_eye, 1u); }},
        {"3180 7", [&] { emulator->notify(3180, 7u); }, 12, TRACKER_NOTIFICATION_VALUE_TYPE_ENABLED_EYE,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.enabled_eye, 3u); }},
        {"3220", [&] { emulator->notify(3220, 0x1Fu); }, 13, TRACKER_NOTIFICATION_VALUE_TYPE_UINT,
         [](const tracker_notification_t& n) { EXPECT_EQ(n.value.uint_value, 31u); }},
        {"3200", [&] { emulator->notify(3200, std::string(600, 'a')); }, 14, TRACKER_NOTIFICATION_VALUE_TYPE_STRING,
         [](const tracker_notification_t& n) { EXPECT_EQ(std::string(n.value.string_value), std::string(511, 'a')); }},
        {"3210", [&] { emulator->notify(3210, std::string_view("calibrated")); }, 15,
         TRACKER_NOTIFICATION_VALUE_TYPE_STRING,
         [](const tracker_notification_t& n) { EXPECT_STREQ(n.value.string_value, "calibrated"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the list keeps growing over the whole test.
        const size_t before = harness.received.count(&Received::notifications);
        c.send();
        drive_until(at_least(&Received::notifications, before + 1));
        // Released at the end of the round, before the next notification has to be delivered into
        // the same list.
        std::lock_guard lock(harness.received.mutex);
        // Exactly one more: the notification was not handed on twice. It is an ASSERT because
        // back() below needs a non-empty list.
        ASSERT_EQ(harness.received.notifications.size(), before + 1);
        const tracker_notification_t& n = harness.received.notifications.back();
        EXPECT_EQ(n.type, c.type);
        EXPECT_EQ(n.value_type, c.value_type);
        c.check(n);
    }
    // Not handed on: 1240 to 1270, and a pause state other than 0 or 1 (an error).
    const size_t before = harness.received.count(&Received::notifications);
    emulator->notify(1240);
    emulator->notify(3110, 2u);
    // A notification that is handed on, sent last as a marker: once it arrives, the two before it
    // have been dealt with. The last case above left type 15 at the back, so the type 0 found
    // there at the end must come from this one.
    emulator->notify(1040);
    const auto results = drive_until(at_least(&Received::notifications, before + 1));
    // Comes from the 3110 with the value 2. The 1240 is dropped without reaching the receiver.
    EXPECT_TRUE(has(results, TRACKER_ERROR_INTERNAL));
    std::lock_guard lock(harness.received.mutex);
    EXPECT_EQ(harness.received.notifications.back().type, 0u);
}

TEST_F(WithEmulator, RowsTheTrackerCannotUseAreNotDeliveredWhileLaterRowsAre) {
    start();
    connect();
    ASSERT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    for (const NegativeRow row : {NegativeRow::kWrongColumnType, NegativeRow::kStream1283, NegativeRow::kTooManyColumns}) {
        SCOPED_TRACE(static_cast<int>(row));
        // The list is emptied after each bad row, so this waits for a fresh gaze row and shows
        // that the stream is running before the next bad one is sent.
        drive_until(at_least(&Received::gaze, 1));
        emulator->send_negative_row(row);
        size_t rows_after_error = 0;
        bool failed = false;
        drive_until([&] {
            // A result of the read that met the bad row; rows read later keep arriving.
            const size_t rows = harness.received.count(&Received::gaze);
            // The row count is frozen in the round that first finds the failure in the log. If 5
            // rows had arrived by then, the loop goes on until there are 8, which proves that the
            // stream survived the bad row.
            if (!failed) {
                failed = harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, "process_data"));
                rows_after_error = rows;
            }
            return failed && rows >= rows_after_error + 3;
        });
        std::lock_guard lock(harness.received.mutex);
        for (const tracker_gaze_data_t& g : harness.received.gaze) {
            EXPECT_EQ(g.left.eye_scalar, 3.5f);  // the bad row's column 6 never made it into a record
        }
        // Lets the next round wait for new rows rather than be satisfied by old ones.
        harness.received.gaze.clear();
        std::lock_guard log_lock(harness.log.mutex);
        // Without this the next round would find the present failure line at once and pass without
        // its own bad row having been noticed.
        harness.log.lines.clear();
    }
}

TEST_F(WithEmulator, ReceiverThatDoesNotTakeTheRecordFailsTheDeliveringCall) {
    start();
    connect();
    {
        std::lock_guard lock(harness.received.mutex);
        // With 0 as their answer the receivers tell the tracker that they did not take the record.
        // It is set under the lock and before the stream starts, so it applies from the first row.
        harness.received.answer = 0;
    }
    ASSERT_EQ(tracker_presence_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    // Three refused rows still arrive: a refusal fails the call that delivered the row but stops
    // neither the stream nor the connection.
    const auto results = drive_until(at_least(&Received::presence, 3));
    EXPECT_TRUE(has(results, TRACKER_ERROR_OPERATION_FAILED));
    // Keeps the two failures apart: a refused record must not be reported like a row that could
    // not be read.
    EXPECT_FALSE(has(results, TRACKER_ERROR_INTERNAL));
}

// ---- Time synchronisation. ----

TEST_F(WithEmulator, TimesyncOpensItsConnectionOnceAndReadsTheTrackerClock) {
    TrackerEmulatorConfig config;
    // That is 4,294,000,000 s, just under 2^32 = 4,294,967,296, so seconds treated as a signed
    // 32-bit number would come out negative.
    config.clock_offset_us = 4'294'000'000'000'000;  // close to the largest seconds field
    start(config);
    connect();
    // Connecting alone does not open the timesync connection; the first tracker_timesync call
    // does.
    EXPECT_EQ(timesync_connections(), 0u);
    for (int call = 0; call < 2; ++call) {
        tracker_timesync_t record{};
        // The emulator lives in this process, so its clock can be read on both sides of the call
        // and the reported tracker time must fall between the two readings.
        const int64_t before = emulator->clock().now_us();
        ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR) << harness.log.all();
        const int64_t after = emulator->clock().now_us();
        EXPECT_GE(record.tracker_time_us, before - 1);  // the reply carries whole microseconds
        EXPECT_LE(record.tracker_time_us, after);
        // The system times are compared just with each other, because the emulator's clock runs
        // with the large offset set above.
        EXPECT_LE(record.system_request_time_us, record.system_response_time_us);
    }
    // One connection after two calls: the second call reused the one opened by the first.
    EXPECT_EQ(timesync_connections(), 1u);
    // The record goes to the timesync receiver as well as to the caller's out parameter, once per
    // call.
    EXPECT_EQ(harness.received.count(&Received::timesync), 2u);
}

TEST_F(WithEmulator, SilentTimesyncCostsThreeSendsThenANewConnection) {
    start();
    connect();
    emulator->set_timesync_fault(TimesyncFault::kSilent);
    tracker_timesync_t record{};
    EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_OPERATION_FAILED);
    // All three sends belong to the single failed call above.
    EXPECT_EQ(timesync_requests(), 3u);
    emulator->set_timesync_fault(TimesyncFault::kNone);
    EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
    // The failed call gave up its connection, so the good call had to open a second one.
    EXPECT_EQ(timesync_connections(), 2u);
}

TEST_F(WithEmulator, TimesyncRepliesThatDoNotFit) {
    start();
    connect();
    tracker_timesync_t record{};
    // Opens the connection with a good call first, so that the cases count only connections opened
    // after a fault.
    ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
    // A reply of the wrong length, one byte either side of 18, costs the connection and the next
    // call opens a new one. A reply with an old sequence number fails the call with another error
    // but keeps the connection.
    const struct {
        const char* name;
        TimesyncFault fault;
        tracker_error_t expected;
        size_t new_connections;
    } cases[] = {
        {"17 bytes", TimesyncFault::kShort, TRACKER_ERROR_OPERATION_FAILED, 1},
        {"19 bytes", TimesyncFault::kLong, TRACKER_ERROR_OPERATION_FAILED, 1},
        {"an earlier sequence", TimesyncFault::kStaleSequence, TRACKER_ERROR_INTERNAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t connections = timesync_connections();
        // The fault is limited to one reply, so the first call below meets it and the second gets
        // a proper answer.
        emulator->set_timesync_fault(c.fault, 1);
        EXPECT_EQ(tracker_timesync(harness.tracker, &record), c.expected);
        EXPECT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(timesync_connections(), connections + c.new_connections);
    }
}

TEST_F(WithEmulator, NetworkTrackerOverTcpAndUdp) {
    TrackerEmulatorConfig config;
    // With the local socket switched off, the gaze rows and the time below can only have come over
    // the network address.
    config.unix_socket = false;
    config.tcp_address = private_loopback();
    start(config);
    ASSERT_EQ(harness.create(emulator->tcp_url()), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    ASSERT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    drive_until(at_least(&Received::gaze, 3));
    tracker_timesync_t record{};
    const int64_t before = emulator->clock().now_us();
    ASSERT_EQ(tracker_timesync(harness.tracker, &record), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_GE(record.tracker_time_us, before - 1);
    // One request was enough, so the first send was answered without a repeat.
    EXPECT_EQ(timesync_requests(), 1u);
}

}  // namespace
}  // namespace irvos::tracker::testing
