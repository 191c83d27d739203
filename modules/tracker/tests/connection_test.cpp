// Connecting: the protocol-version agreement, answers the tracker cannot be connected with, the
// on-connected callback, reconnecting, and handing out the transports.
#include <gtest/gtest.h>

#include "modules/tracker/src/itp_tracker/tracker_itp.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"

namespace irvos::tracker::testing {
namespace {

using irvos::itp::testing::Fields;
using irvos::itp::testing::gaze_row;
using irvos::itp::testing::response;
using irvos::itp::testing::stream_packet;

// Checks how a tracker connects, reconnects and shares its connection, with a fake on the other
// end that records requests and answers them through a function a test can replace. A replacement
// meant for the version request has to be set before create, because operation 1000 goes out while
// the tracker is being created. The first tests compare that exchange and its failures. The later
// ones are about the tracker lock: a callback that runs inside creation, and threads that want the
// transports while another holds them or has a request under way.
TEST(TrackerConnect, OffersTheNineVersionsAndKeepsTheAgreedOne) {
    FakeTracker fake;
    fake.answer_with([](const Request& request) { return FakeTracker::version_answer(request, 0x10005); });
    Harness harness;
    ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR) << harness.log.all();

    uint32_t version = 0;
    EXPECT_EQ(tracker_get_protocol_version(harness.tracker, &version), TRACKER_ERROR_NO_ERROR);
    // The answer decides, not the highest version offered: 0x10008 was on offer, but 0x10005 is
    // kept.
    EXPECT_EQ(version, 0x10005u);
    const std::vector<Request> requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].transaction_id, 1u);
    EXPECT_EQ(requests[0].operation_id, 1000u);
    Fields offered(256);
    const uint32_t versions[] = {0x10000, 0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006, 0x10007, 0x10008};
    field_encode_u32_vector(&offered.cursor, versions, 9);
    // The expected payload is two zero bytes and then one vector field with the versions in
    // ascending order. It is compared byte by byte, so another order or count fails.
    Bytes payload = {0, 0};
    const Bytes fields = offered.bytes();
    payload.insert(payload.end(), fields.begin(), fields.end());
    EXPECT_EQ(requests[0].payload, payload);
}

TEST(TrackerConnect, VersionAnswersThatCannotBeUsedFailTheConnection) {
    struct Case {
        const char* name;
        std::function<Bytes(const Request&)> answer;
        tracker_error_t expected;
    };
    const Case cases[] = {
        {"a text instead of a number",
         [](const Request& r) {
             // The text spells a version that would be accepted as a number, so only its type can
             // cause the refusal.
             Fields f(64);
             field_encode_string(&f.cursor, "0x10008");
             return response(r.transaction_id, r.operation_id, f.bytes());
         },
         TRACKER_ERROR_INTERNAL},
        {"no value", [](const Request& r) { return FakeTracker::empty_answer(r); }, TRACKER_ERROR_INTERNAL},
        {"two values",
         [](const Request& r) {
             // Either value would do alone, so it is the count that makes the answer unusable.
             Fields f(64);
             field_encode_u32(&f.cursor, 0x10008);
             field_encode_u32(&f.cursor, 0x10007);
             return response(r.transaction_id, r.operation_id, f.bytes());
         },
         TRACKER_ERROR_INTERNAL},
        {"a refusal",
         [](const Request& r) { return response(r.transaction_id, r.operation_id, {}, 0x20000501); },
         TRACKER_ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTracker fake;
        fake.answer_with(c.answer);
        Harness harness;
        EXPECT_EQ(harness.create(fake.url()), c.expected);
        // A failed creation leaves no tracker behind, only the log line to tell which step failed.
        EXPECT_EQ(harness.tracker, nullptr);
        EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", c.expected, "connect"))) << harness.log.all();
        EXPECT_TRUE(eventually([&] { return fake.requests().size() == 1; }));
    }
}

// The parser already refuses answers that do not have the operation's values; the tracker's own
// check of count and types stands behind it.
TEST(TrackerConnect, ValueCheckRefusesAnotherCountOrType) {
    // A bare tracker without a connection is enough, because the check reads only the package it
    // is given.
    tracker_itp_t tracker;
    itp_value_t values[2] = {};
    values[0].type = values[1].type = ITP_VALUE_TYPE_U32;
    itp_package_t package{};
    package.value_count = 2;
    package.values = values;
    // The result is 1 for a refusal and 0 for a match. Two values against one expected type are
    // refused.
    EXPECT_EQ(tracker.validate_package(&package, ITP_VALUE_TYPE_U32), 1);
    package.value_count = 1;
    // The second value is still in the array, so value_count alone sets how many are looked at.
    EXPECT_EQ(tracker.validate_package(&package, ITP_VALUE_TYPE_U32), 0);
    values[0].type = ITP_VALUE_TYPE_S32;
    EXPECT_EQ(tracker.validate_package(&package, ITP_VALUE_TYPE_U32), 1);
}

TEST(TrackerConnect, FailingOnConnectedCallbackFailsTheConnectionWithItsResult) {
    FakeTracker fake;
    Harness harness;
    // The fake keeps its default answers, so the version is agreed first and the failure can come
    // only from this callback. Its code must come out of create unchanged.
    const auto refuse = [](tracker_t*, void*) { return TRACKER_ERROR_BAD_STATE; };
    EXPECT_EQ(harness.create(fake.url(), refuse), TRACKER_ERROR_BAD_STATE);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_BAD_STATE, "connect")));
    EXPECT_TRUE(harness.log.has(failure_line("tracker", TRACKER_ERROR_BAD_STATE, "tracker_create")));
}

// The callback runs with the tracker lock held; its requests must not take it again, and the
// gaze rows that arrive before the start is answered reach the receiver during the callback.
TEST(TrackerConnect, OnConnectedCallbackStartsGazeWithoutDeadlockOrLoss) {
    FakeTracker fake;
    fake.answer_with([](const Request& r) {
        if (r.operation_id == 1000) return FakeTracker::version_answer(r, 0x10008);
        Bytes out;
        // The two rows stand before the answer in the same run of bytes, so the tracker meets
        // stream packets while it is still waiting for its answer.
        for (int64_t t : {100, 200}) {
            const Bytes row = stream_packet(1280, gaze_row(t));
            out.insert(out.end(), row.begin(), row.end());
        }
        const Bytes answer = FakeTracker::empty_answer(r);
        out.insert(out.end(), answer.begin(), answer.end());
        return out;
    });
    // The callback gets just a tracker and one user pointer, so everything it needs or reports
    // travels in here. Both results start as INTERNAL, which shows a call that was never made.
    struct Seen {
        Harness* harness;
        size_t gaze_during_callback = 0;
        tracker_error_t started = TRACKER_ERROR_INTERNAL;
        tracker_error_t process_inside = TRACKER_ERROR_INTERNAL;
    } seen;
    Harness harness;
    seen.harness = &harness;
    const auto start_gaze = [](tracker_t* tracker, void* user) {
        auto& s = *static_cast<Seen*>(user);
        s.started = tracker_gaze_start(tracker);
        // Processing data from inside the callback must succeed as well, although the lock is
        // already held by this thread.
        s.process_inside = tracker_process_data(tracker);
        // Counted inside the callback, because a count taken after create could not tell whether
        // the rows arrived in time.
        s.gaze_during_callback = s.harness->received.count(&Received::gaze);
        return s.started;
    };
    ASSERT_EQ(harness.create(fake.url(), start_gaze, &seen), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(seen.started, TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(seen.process_inside, TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(seen.gaze_during_callback, 2u);

    // The third row comes after creation, when processing takes the lock in the ordinary way. Its
    // arrival isn't immediate, so the check below polls.
    fake.send(stream_packet(1280, gaze_row(300)));
    EXPECT_TRUE(eventually([&] {
        EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
        return harness.received.count(&Received::gaze) == 3;
    }));
    std::lock_guard lock(harness.received.mutex);
    EXPECT_EQ(harness.received.gaze[2].timestamp_us, 300);
}

TEST(TrackerReconnect, ReplacesABrokenConnection) {
    FakeTracker fake;
    Harness harness;
    ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR);
    fake.drop_connections();
    // A dropped connection may not be noticed at once, so the request is repeated until it fails
    // with the expected code.
    EXPECT_TRUE(eventually([&] { return tracker_gaze_start(harness.tracker) == TRACKER_ERROR_CONNECTION_FAILED; }));
    ASSERT_EQ(tracker_reconnect(harness.tracker, nullptr, nullptr), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR);
    // One connection comes from create and one from reconnect: the failing requests in between did
    // not open any by themselves.
    EXPECT_EQ(fake.command_connections(), 2);
}

TEST(TrackerTransports, AcquiringTwiceWithoutReleaseFails) {
    FakeTracker fake;
    Harness harness;
    ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR);
    tracker_transports_t transports{};
    ASSERT_EQ(tracker_acquire_transports(harness.tracker, &transports), TRACKER_ERROR_NO_ERROR);
    EXPECT_NE(transports.command, nullptr);
    EXPECT_NE(transports.request_wakeup, nullptr);
    EXPECT_NE(transports.data_wakeup, nullptr);
    // The holder itself is refused too: holding the transports does not allow a second acquire on
    // the same thread.
    EXPECT_EQ(tracker_acquire_transports(harness.tracker, &transports), TRACKER_ERROR_OPERATION_FAILED);
    // While this thread holds them, data are left to it.
    std::thread([&] {
        EXPECT_EQ(tracker_process_data(harness.tracker), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(tracker_release_transports(harness.tracker), TRACKER_ERROR_NO_ERROR);  // not its to give back
    }).join();
    EXPECT_EQ(tracker_release_transports(harness.tracker), TRACKER_ERROR_NO_ERROR);
    // Succeeds only if the release above really gave the transports up.
    EXPECT_EQ(tracker_acquire_transports(harness.tracker, &transports), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(tracker_release_transports(harness.tracker), TRACKER_ERROR_NO_ERROR);
}

TEST(TrackerTransports, BusyTrackerHandsOutOnlyTheDataWakeup) {
    FakeTracker fake;
    Harness harness;
    ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR);
    tracker_transports_t held{};
    ASSERT_EQ(tracker_acquire_transports(harness.tracker, &held), TRACKER_ERROR_NO_ERROR);
    // The thread is joined before the release below, so the transports are held during its whole
    // attempt.
    std::thread([&] {
        tracker_transports_t other{};
        EXPECT_EQ(tracker_acquire_transports(harness.tracker, &other), TRACKER_ERROR_OPERATION_FAILED);
    }).join();
    EXPECT_EQ(tracker_release_transports(harness.tracker), TRACKER_ERROR_NO_ERROR);

    // A request in progress holds the lock without having acquired anything.
    std::mutex gate;
    // Locked before the request starts, so the fake cannot answer operation 1220 until this thread
    // opens the gate.
    gate.lock();
    fake.answer_with([&](const Request& r) {
        if (r.operation_id == 1220) {
            std::lock_guard wait(gate);
        }
        return FakeTracker::empty_answer(r);
    });
    std::thread request([&] { EXPECT_EQ(tracker_gaze_start(harness.tracker), TRACKER_ERROR_NO_ERROR); });
    // The version request is the first and the gaze start the second. Once the fake has seen both,
    // the request thread is waiting for its answer with the lock held.
    ASSERT_TRUE(eventually([&] { return fake.requests().size() == 2; }));
    tracker_transports_t busy{};
    // A busy tracker is no error here: the call succeeds with two null transports and the same
    // data wakeup as before, so the caller has to check the pointers.
    EXPECT_EQ(tracker_acquire_transports(harness.tracker, &busy), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(busy.command, nullptr);
    EXPECT_EQ(busy.request_wakeup, nullptr);
    EXPECT_EQ(busy.data_wakeup, held.data_wakeup);
    EXPECT_EQ(tracker_release_transports(harness.tracker), TRACKER_ERROR_NO_ERROR);
    // Opened before the join, because the request thread is waiting for the answer that the gate
    // holds back.
    gate.unlock();
    request.join();
}

}  // namespace
}  // namespace irvos::tracker::testing
