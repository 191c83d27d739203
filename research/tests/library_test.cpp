// Start and stop of the research library, its log receiver (and what unsubscribing it waits for),
// stream errors and the notifications it raises itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/internal/eyetracker.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/logging.h"
#include "research/internal/stream_errors.h"
#include "research/tests/library_fixture.h"

namespace irvos::research::testing {
namespace {

// Nothing listens at these addresses.
constexpr const char* kQuietAddress = "iet-tcp://127.78.38.201";
constexpr const char* kOtherQuietAddress = "iet-tcp://127.78.38.202";

TEST_F(ResearchLibraryTest, StartsOnceAndStopsOnce) {
    int64_t now = 0;
    // The calls are refused before the start and again after the stop, so the status follows the
    // library's state and not whether it ever ran.
    EXPECT_EQ(qalvo_get_system_time_stamp(&now), QALVO_STATUS_NOT_INITIALIZED);
    IrvosResearchEyeTracker handle = nullptr;
    EXPECT_EQ(qalvo_get_eyetracker(kQuietAddress, &handle), QALVO_STATUS_NOT_INITIALIZED);
    start();
    EXPECT_EQ(qalvo_initialize(), QALVO_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(qalvo_get_system_time_stamp(&now), QALVO_STATUS_OK);
    EXPECT_GT(now, 0);
    EXPECT_EQ(qalvo_get_system_time_stamp(nullptr), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_get_eyetracker(nullptr, &handle), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stop(), QALVO_STATUS_OK);
    // Called directly, since this second terminate is the point; the later start sets the
    // fixture's flag again, and TearDown then does the last terminate.
    EXPECT_EQ(qalvo_terminate(), QALVO_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(qalvo_get_system_time_stamp(&now), QALVO_STATUS_NOT_INITIALIZED);
    // Started again, it works as before.
    start();
    EXPECT_EQ(qalvo_get_system_time_stamp(&now), QALVO_STATUS_OK);
}

TEST_F(ResearchLibraryTest, OneLogReceiverAtATime) {
    EXPECT_EQ(qalvo_logging_subscribe(nullptr), QALVO_STATUS_INVALID_PARAMETER);
    start();  // subscribes LogLines::receive
    const IrvosResearchLogCallback other = [](int64_t, int32_t, int32_t, const char*) {};
    // The refusal must leave the first receiver in place, which the next line logged shows by
    // arriving in LogLines. After the unsubscription the place is free and the same call succeeds.
    EXPECT_EQ(qalvo_logging_subscribe(other), QALVO_STATUS_INVALID_OPERATION);
    log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "still the first receiver");
    EXPECT_TRUE(log().wait_for_line("still the first receiver"));
    EXPECT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_logging_subscribe(other), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
}

TEST_F(ResearchLibraryTest, ALongLineIsCutAt1023Characters) {
    start();
    const std::string long_text(2000, 'x');
    log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "%s", long_text.c_str());
    ASSERT_TRUE(log().wait_for_line("xxxx")) << log().all();
    // The library may log lines of its own around this one, so the checks pick it out by its text.
    // The 2,000 characters arrive as the first 1,023, with nothing added to mark the cut.
    for (const LogLine& line : log().lines()) {
        if (line.text.find("xxxx") != std::string::npos) {
            EXPECT_EQ(line.text, std::string(1023, 'x'));
            EXPECT_EQ(line.source, IRVOS_RESEARCH_LOG_SOURCE_RESEARCH_LAYER);
            EXPECT_EQ(line.level, IRVOS_RESEARCH_LOG_LEVEL_ERROR);
            EXPECT_GT(line.time_stamp, 0);
        }
    }
}

TEST_F(ResearchLibraryTest, LinesOfEverySourceKeepTheirLevel) {
    start();
    // The client runtime passes a level, which is kept; the firmware upgrade callback has none to
    // pass, and its lines come out as information.
    veyra_log_callback(nullptr, IRVOS_LOG_LEVEL_DEBUG, "from the client runtime");
    fwupgrade_log_callback(nullptr, "from the firmware upgrade library");
    ASSERT_TRUE(log().wait_for_line("from the firmware upgrade library")) << log().all();
    int found = 0;
    for (const LogLine& line : log().lines()) {
        if (line.text == "from the client runtime") {
            EXPECT_EQ(line.source, IRVOS_RESEARCH_LOG_SOURCE_CLIENT_RUNTIME);
            EXPECT_EQ(line.level, IRVOS_RESEARCH_LOG_LEVEL_DEBUG);
            ++found;
        } else if (line.text == "from the firmware upgrade library") {
            EXPECT_EQ(line.source, IRVOS_RESEARCH_LOG_SOURCE_FIRMWARE_UPGRADE);
            EXPECT_EQ(line.level, IRVOS_RESEARCH_LOG_LEVEL_INFORMATION);
            ++found;
        }
    }
    // Counting the matches keeps the loop from passing when a line was missing, and shows a line
    // delivered twice.
    EXPECT_EQ(found, 2);
}

// The receiver takes its time over the first line, so the others queue up behind it.
std::mutex slow_mutex;
std::vector<std::string> slow_lines;
void slow_receiver(int64_t, int32_t, int32_t, const char* text) {
    if (std::string(text) == "line 0") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::lock_guard lock(slow_mutex);
    slow_lines.emplace_back(text);
}

TEST_F(ResearchLibraryTest, TheStopDeliversEveryQueuedLineThenForgetsTheReceiver) {
    start();
    ASSERT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
    ASSERT_EQ(qalvo_logging_subscribe(slow_receiver), QALVO_STATUS_OK);
    constexpr int kLines = 100;
    for (int i = 0; i < kLines; ++i) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "line %d", i);
    }
    // Logging 100 lines normally takes far less than the 200 ms spent on the first, so many still
    // wait when the stop begins; it must return after the last of them was handed over.
    EXPECT_EQ(stop(), QALVO_STATUS_OK);
    std::vector<std::string> delivered;
    {
        const std::lock_guard lock(slow_mutex);
        delivered = slow_lines;
    }
    std::vector<std::string> queued;
    for (const std::string& line : delivered) {
        // Lines of the library's own may be mixed in; searching backwards from position 0 makes
        // rfind a test for the prefix.
        if (line.rfind("line ", 0) == 0) {
            queued.push_back(line);
        }
    }
    ASSERT_EQ(queued.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        EXPECT_EQ(queued[static_cast<size_t>(i)], "line " + std::to_string(i));
    }
    // The receiver was cleared: another one is taken at once.
    const IrvosResearchLogCallback other = [](int64_t, int32_t, int32_t, const char*) {};
    // This works with the library stopped: the receiver's place does not depend on it running. The
    // unsubscription leaves the place empty for the next test's start.
    EXPECT_EQ(qalvo_logging_subscribe(other), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
}

// A receiver that sits in its call on the line "sit", using the program's state to the end of it,
// and unsubscribes itself on the line "unsubscribe".
struct ReceiverState {
    // entered and finished are set on the thread that calls the receiver and read by the test,
    // hence atomic. last_line is a plain string written near the end of the call, so a call that
    // outlived the state would write into freed memory.
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::string last_line;
};
// A receiver gets no user data, so the state is reached through this pointer; while it is null,
// lines other than "unsubscribe" are passed over.
std::atomic<ReceiverState*> receiver_state{nullptr};
// -1 stands for no answer yet; the test waits for the value to change, so the expected status must
// differ from it.
std::atomic<IrvosResearchStatus> own_unsubscription{-1};
void sitting_receiver(int64_t, int32_t, int32_t, const char* text) {
    const std::string line(text);
    if (line == "unsubscribe") {
        // Waiting here for the receiver's call to end would be waiting for itself, so the
        // unsubscription has to recognise its own thread.
        own_unsubscription.store(qalvo_logging_unsubscribe());
        return;
    }
    ReceiverState* state = receiver_state.load();
    if (line != "sit" || state == nullptr) {
        return;
    }
    state->entered.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state->last_line = line;
    state->finished.store(true);
}

TEST_F(ResearchLibraryTest, UnsubscribingTheLogReceiverWaitsForItsCallExceptOnItsOwnThread) {
    own_unsubscription.store(-1);
    start();
    ASSERT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
    auto state = std::make_unique<ReceiverState>();
    receiver_state.store(state.get());
    ASSERT_EQ(qalvo_logging_subscribe(sitting_receiver), QALVO_STATUS_OK);
    log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "sit");
    // The unsubscription has to meet a call under way; without this wait it could come before the
    // receiver was entered and show nothing.
    ASSERT_TRUE(eventually([&] { return state->entered.load(); }));
    EXPECT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
    // The receiver sleeps 300 ms before it sets finished, so a return that did not wait would read
    // false here.
    EXPECT_TRUE(state->finished.load()) << "returned while the receiver ran";
    // The program frees its logger's state once it unsubscribed.
    receiver_state.store(nullptr);
    state.reset();
    // Longer than the receiver's 300 ms, so a call still running would touch the freed state while
    // the test is there to see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    // From inside the receiver it returns at once.
    ASSERT_EQ(qalvo_logging_subscribe(sitting_receiver), QALVO_STATUS_OK);
    log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "unsubscribe");
    ASSERT_TRUE(eventually([&] { return own_unsubscription.load() != -1; }));
    EXPECT_EQ(own_unsubscription.load(), QALVO_STATUS_OK);
    const IrvosResearchLogCallback other = [](int64_t, int32_t, int32_t, const char*) {};
    EXPECT_EQ(qalvo_logging_subscribe(other), QALVO_STATUS_OK) << "the receiver went";
}

// What a stream-error subscriber was handed.
struct ErrorsSeen {
    // Guards both vectors, which the delivering thread fills while the test polls count. texts
    // holds copies of the messages, to be compared after the callback has returned.
    std::mutex mutex;
    std::vector<IrvosResearchStreamErrorData> data;
    std::vector<std::string> texts;

    static void receive(IrvosResearchStreamErrorData* error, void* self) {
        auto* seen = static_cast<ErrorsSeen*>(self);
        const std::lock_guard lock(seen->mutex);
        seen->data.push_back(*error);
        seen->texts.emplace_back(error->message);
    }
    // Takes the mutex itself, so it must not be called by code already holding it; the tests read
    // count first and lock afterwards.
    size_t count() {
        const std::lock_guard lock(mutex);
        return data.size();
    }
};

class StreamErrorTest : public ResearchLibraryTest {
protected:
    void TearDown() override {
        // These trackers are the test's to destroy, and it is done while the library still runs,
        // before the base class terminates it.
        for (QalvoEyeTracker* eyetracker : made_) {
            eyetracker_destroy(eyetracker);
        }
        ResearchLibraryTest::TearDown();
    }
    // A tracker object of the test's own, outside the cache.
    QalvoEyeTracker* make(const char* address) {
        made_.push_back(eyetracker_create(address));
        return made_.back();
    }

    std::vector<QalvoEyeTracker*> made_;
};

TEST_F(StreamErrorTest, AnErrorReachesEverySubscriberOfTheSameAddressInTheSecondFormat) {
    start();
    QalvoEyeTracker* reporting = make(kQuietAddress);
    QalvoEyeTracker* same_address = make(kQuietAddress);
    QalvoEyeTracker* elsewhere = make(kOtherQuietAddress);
    ErrorsSeen on_same;
    ErrorsSeen on_reporting;
    ErrorsSeen on_elsewhere;
    // The order matters further down: same_address subscribes first and reporting second, which
    // makes reporting's the newest subscription for this address and callback.
    ASSERT_EQ(add_stream_error_callback(same_address, ErrorsSeen::receive, &on_same), QALVO_STATUS_OK);
    ASSERT_EQ(add_stream_error_callback(reporting, ErrorsSeen::receive, &on_reporting), QALVO_STATUS_OK);
    ASSERT_EQ(add_stream_error_callback(elsewhere, ErrorsSeen::receive, &on_elsewhere), QALVO_STATUS_OK);

    int64_t before = 0;
    ASSERT_EQ(qalvo_get_system_time_stamp(&before), QALVO_STATUS_OK);
    report_stream_error(reporting, QALVO_STATUS_VY_CONNECTION_FAILED, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA,
                        "Gaze data stopped.");
    ASSERT_TRUE(eventually([&] { return on_same.count() == 1 && on_reporting.count() == 1; }));
    // The status connection failed becomes the type Connection Lost in the first line, while the
    // Error line keeps the status name. The serial number is empty: the tracker was made from an
    // address alone.
    const std::string expected =
        "Gaze Data Subscription: Connection Lost\nEye Tracker Address: iet-tcp://127.78.38.201\n"
        "Eye Tracker Serial Number: \nError: QALVO_STATUS_VY_CONNECTION_FAILED\nMessage: Gaze data stopped.";
    for (ErrorsSeen* seen : {&on_same, &on_reporting}) {
        const std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->texts[0], expected);
        EXPECT_EQ(seen->data[0].error, IRVOS_RESEARCH_STREAM_ERROR_CONNECTION_LOST);
        EXPECT_EQ(seen->data[0].source, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA);
        EXPECT_GE(seen->data[0].system_time_stamp, before);
    }

    // The other statuses give their types; a removed subscriber hears nothing more.
    ASSERT_EQ(remove_stream_error_callback(reporting, ErrorsSeen::receive), QALVO_STATUS_OK);
    // Two of the statuses have a type of their own; timed out falls to internal error.
    const struct {
        IrvosResearchStatus status;
        int32_t type;
    } cases[] = {{QALVO_STATUS_VY_NOT_SUPPORTED, IRVOS_RESEARCH_STREAM_ERROR_NOT_SUPPORTED},
                 {QALVO_STATUS_VY_TOO_MANY_SUBSCRIBERS, IRVOS_RESEARCH_STREAM_ERROR_TOO_MANY_SUBSCRIBERS},
                 {QALVO_STATUS_VY_TIMED_OUT, IRVOS_RESEARCH_STREAM_ERROR_INTERNAL_ERROR}};
    for (const auto& c : cases) {
        report_stream_error(reporting, c.status, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP, "m");
    }
    // Removal takes the newest subscription of that address and callback: the reporting tracker's.
    ASSERT_TRUE(eventually([&] { return on_same.count() == 1 + 3; }));
    EXPECT_EQ(on_reporting.count(), 1u);
    EXPECT_EQ(on_elsewhere.count(), 0u);
    const std::lock_guard lock(on_same.mutex);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Entry 0 is the connection error from before, so case i is at i + 1: the timed-out case,
        // i = 2, is entry 3 of 4.
        EXPECT_EQ(on_same.data[i + 1].error, cases[i].type) << i;
        EXPECT_EQ(on_same.data[i + 1].source, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP);
    }
}

TEST_F(ResearchLibraryTest, AProgramsOwnErrorComesInTheFirstFormat) {
    start();
    // A tracker taken from the cache, as the public call checks its handle: the address of an int
    // is refused below.
    const HeldTracker held(kQuietAddress);
    QalvoEyeTracker* eyetracker = held.get();
    ASSERT_NE(eyetracker, nullptr);
    ErrorsSeen seen;
    ASSERT_EQ(add_stream_error_callback(eyetracker, ErrorsSeen::receive, &seen), QALVO_STATUS_OK);
    EXPECT_EQ(qalvo_report_stream_error(eyetracker, nullptr), QALVO_STATUS_INVALID_PARAMETER);
    int not_a_tracker = 0;
    EXPECT_EQ(qalvo_report_stream_error(reinterpret_cast<IrvosResearchEyeTracker>(&not_a_tracker), "x"),
              QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_report_stream_error(eyetracker, "my trial ended"), QALVO_STATUS_OK);
    // The two refused calls delivered nothing, so this is the sole error seen. Unlike an error of
    // the library's own, its text has no Error line with a status.
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    const std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.data[0].error, IRVOS_RESEARCH_STREAM_ERROR_USER_ERROR);
    EXPECT_EQ(seen.data[0].source, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_USER);
    EXPECT_EQ(seen.texts[0],
              "User: User Error\nEye Tracker Address: iet-tcp://127.78.38.201\nEye Tracker Serial Number: \n"
              "Message: my trial ended");
}

struct NotificationsSeen {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, int32_t>> seen;  // type, key
};
NotificationsSeen notifications_seen;

TEST_F(ResearchLibraryTest, LibraryNotificationsReachOnlyTheTrackersReceiver) {
    start();
    // The addresses of two ints serve as tracker identities. This works as long as registering and
    // reporting compare the pointers and do not read through them.
    int with_receiver = 0;
    int without_receiver = 0;
    auto* tracker = reinterpret_cast<QalvoEyeTracker*>(&with_receiver);
    auto* other = reinterpret_cast<QalvoEyeTracker*>(&without_receiver);
    const internal_notification_callback_t receive = [](IrvosResearchNotification* notification, int32_t key) {
        const std::lock_guard lock(notifications_seen.mutex);
        notifications_seen.seen.emplace_back(notification->notification_type, key);
    };
    ASSERT_EQ(add_internal_notification_callback(7, tracker, receive), QALVO_STATUS_OK);
    // A key that is taken is refused, so the notification below arrives once, not twice.
    EXPECT_EQ(add_internal_notification_callback(7, tracker, receive), QALVO_STATUS_FATAL_ERROR);
    EXPECT_TRUE(has_internal_notification_callback(7));

    IrvosResearchNotification lost{};
    lost.notification_type = IRVOS_RESEARCH_NOTIFICATION_CONNECTION_LOST;
    report_notification(other, lost);  // no receiver: dropped
    IrvosResearchNotification restored{};
    restored.notification_type = IRVOS_RESEARCH_NOTIFICATION_CONNECTION_RESTORED;
    report_notification(tracker, restored);
    // Everything queued is delivered once the stop has ended.
    EXPECT_EQ(stop(), QALVO_STATUS_OK);
    EXPECT_FALSE(has_internal_notification_callback(7));
    const std::lock_guard lock(notifications_seen.mutex);
    // The single entry also shows that the notification for the other tracker was dropped,
    // although key 7 was registered then.
    EXPECT_EQ(notifications_seen.seen,
              (std::vector<std::pair<uint32_t, int32_t>>{{IRVOS_RESEARCH_NOTIFICATION_CONNECTION_RESTORED, 7}}));
}

}  // namespace
}  // namespace irvos::research::testing
