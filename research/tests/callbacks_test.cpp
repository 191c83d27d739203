// Program callbacks that call back into the library, against the emulator: a callback that waits
// for its own tracker while the library ends its stream (the last callback unsubscribed, the
// connection lost, the library stopping), the library's own callbacks doing so while a tracker
// notification reaches the pump, calls made from every kind of callback, and what an
// unsubscription waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "research/internal/eyetracker.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/internal_notifications.h"
#include "research/internal/logging.h"
#include "research/internal/subscriptions.h"
#include "research/qalvo.h"
#include "research/tests/tracker_fixture.h"

namespace irvos::research::testing {
namespace {

// A deadlock would hang the binary: past a generous deadline the test ends the process, naming
// what never finished.
void must_finish(const std::string& what, const std::function<void()>& work) {
    // The work runs on a thread of its own because a future can be waited for with a time limit
    // while std::thread::join cannot. The function returns only after the join, so work may
    // capture the caller's locals by reference.
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    // Returning is no way out here: joining would hang as well, and destroying a thread that is
    // still joinable ends the process without naming what was stuck.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s never finished: the library is deadlocked\n", what.c_str());
        std::fflush(stderr);
        std::abort();
    }
    runner.join();
}

// Only the status matters to the tests; the frequency itself is dropped.
IrvosResearchStatus ask_frequency(IrvosResearchEyeTracker tracker) {
    float frequency = 0.0f;
    return irvos_research_get_gaze_output_frequency(tracker, &frequency);
}

// A callback that, once armed, keeps asking its tracker (a call that waits for the tracker's task
// thread) until the library answers that it waits for the callback's thread instead.
struct Caller {
    IrvosResearchEyeTracker tracker = nullptr;
    // One-shot: the first delivery after arming takes it and goes into the loop, while other
    // deliveries return at once.
    std::atomic<bool> armed{false};
    std::atomic<int> calls_made{0};
    std::atomic<bool> returned{false};
    std::atomic<IrvosResearchStatus> last{-1};

    void on_call() {
        if (!armed.exchange(false)) {
            return;
        }
        // Just two answers end the loop: the one for a call the library refuses to let wait, and
        // the one after the library has stopped. Success or another error leads to the next
        // question, so the callback is still inside the library's call cycle when the test ends
        // the stream. The last status stored is therefore the one that ended the loop.
        for (;;) {
            const IrvosResearchStatus status = ask_frequency(tracker);
            last.store(status);
            calls_made.fetch_add(1);
            if (status == QALVO_STATUS_INVALID_OPERATION || status == QALVO_STATUS_NOT_INITIALIZED) {
                break;
            }
        }
        // Set as the callback's last act, so a test that sees it unset after an unsubscription
        // knows the unsubscription did not wait.
        returned.store(true);
    }
    // Adapters from the three callback signatures to on_call(). The Caller travels as user data,
    // and the same functions are named again when unsubscribing.
    static void gaze(IrvosResearchGazeData*, void* self) { static_cast<Caller*>(self)->on_call(); }
    static void packages(IrvosResearchTimeSynchronizationData*, void* self) { static_cast<Caller*>(self)->on_call(); }
    static void notification(IrvosResearchNotification*, void* self) { static_cast<Caller*>(self)->on_call(); }
};

enum class Kind { kGaze, kTimeSynchronization, kTrackerNotification };
enum class Ending { kUnsubscribed, kConnectionLost, kLibraryStops };

struct EndingCase {
    const char* name;
    Kind kind;
    Ending ending;
    IrvosResearchStatus answer;  // what the callback's waiting call answers then
};

class CallbackTest : public EmulatedTrackerTest {
protected:
    IrvosResearchStatus subscribe(Kind kind, Caller* caller) {
        switch (kind) {
            case Kind::kGaze: return irvos_research_subscribe_to_gaze_data(tracker_, Caller::gaze, caller);
            case Kind::kTimeSynchronization:
                return irvos_research_subscribe_to_time_synchronization_data(tracker_, Caller::packages, caller);
            case Kind::kTrackerNotification:
                return irvos_research_subscribe_to_notifications(tracker_, Caller::notification, caller);
        }
        // Reached only with a value outside the enumeration; the status then fails the caller's
        // comparison with QALVO_STATUS_OK.
        return QALVO_STATUS_FATAL_ERROR;
    }
    IrvosResearchStatus unsubscribe(Kind kind) {
        switch (kind) {
            case Kind::kGaze: return irvos_research_unsubscribe_from_gaze_data(tracker_, Caller::gaze);
            case Kind::kTimeSynchronization:
                return irvos_research_unsubscribe_from_time_synchronization_data(tracker_, Caller::packages);
            case Kind::kTrackerNotification:
                return irvos_research_unsubscribe_from_notifications(tracker_, Caller::notification);
        }
        return QALVO_STATUS_FATAL_ERROR;
    }
    // Makes the stream deliver: the tracker's notifications come when it sends one.
    void nudge(Kind kind) {
        // Gaze and time synchronisation data need no push from the test, so nothing is done for
        // them.
        if (kind == Kind::kTrackerNotification) {
            emulator_->notify(1410);
        }
    }
};

// In each round the callback first gets caught asking its tracker, then the stream is ended from
// outside. The end has to wait for the callback while the callback's call waits for the tracker,
// so the library must break the circle by refusing the call. The row that stops the library stands
// last because nothing can be asked of the tracker afterwards.
TEST_F(CallbackTest, ACallbackWaitingForItsTrackerWhileItsStreamEndsGetsAnAnswer) {
    const EndingCase cases[] = {
        {"gaze, unsubscribed", Kind::kGaze, Ending::kUnsubscribed, QALVO_STATUS_INVALID_OPERATION},
        {"time synchronisation, unsubscribed", Kind::kTimeSynchronization, Ending::kUnsubscribed,
         QALVO_STATUS_INVALID_OPERATION},
        {"gaze, connection lost", Kind::kGaze, Ending::kConnectionLost, QALVO_STATUS_INVALID_OPERATION},
        {"tracker notification, unsubscribed", Kind::kTrackerNotification, Ending::kUnsubscribed,
         QALVO_STATUS_INVALID_OPERATION},
        {"tracker notification, connection lost", Kind::kTrackerNotification, Ending::kConnectionLost,
         QALVO_STATUS_INVALID_OPERATION},
        {"gaze, library stops", Kind::kGaze, Ending::kLibraryStops, QALVO_STATUS_NOT_INITIALIZED},
    };
    connect();
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The library holds a pointer to this local, so each round has to end the subscription, or
        // stop the library, before the scope closes.
        Caller caller;
        caller.tracker = tracker_;
        caller.armed.store(true);
        ASSERT_EQ(subscribe(c.kind, &caller), QALVO_STATUS_OK);
        // Three finished calls prove that the callback is in its loop and not merely about to
        // start. Nudging on each poll covers a tracker notification sent before the stream was
        // ready to deliver it.
        ASSERT_TRUE(eventually([&] {
            nudge(c.kind);
            return caller.calls_made.load() >= 3;
        })) << log().all();
        switch (c.ending) {
            case Ending::kUnsubscribed:
                must_finish(c.name, [&] { EXPECT_EQ(unsubscribe(c.kind), QALVO_STATUS_OK); });
                EXPECT_TRUE(caller.returned.load()) << "the unsubscription waits for the callback";
                break;
            case Ending::kConnectionLost:
                // Connections are refused before the plug is pulled; in the other order the
                // library could reconnect in between and the callback would keep getting good
                // answers.
                emulator_->refuse_connections();
                emulator_->unplug();
                // Nothing is unsubscribed here: the loss alone has to bring the callback out of
                // its loop.
                must_finish(c.name, [&] { EXPECT_TRUE(eventually([&] { return caller.returned.load(); })); });
                break;
            case Ending::kLibraryStops:
                must_finish(c.name, [&] { EXPECT_EQ(stop(), QALVO_STATUS_OK); });
                EXPECT_TRUE(caller.returned.load());
                break;
        }
        EXPECT_EQ(caller.last.load(), c.answer);
        // The tracker handle is of no use once the library has stopped, so the check for a live
        // tracker below is skipped.
        if (c.ending == Ending::kLibraryStops) {
            break;
        }
        // The tracker is not dead: calls reach it again.
        if (c.ending == Ending::kConnectionLost) {
            // The subscription outlives the lost connection and still points to this round's
            // caller, so it is removed explicitly before the caller goes.
            emulator_->come_back();
            ASSERT_EQ(unsubscribe(c.kind), QALVO_STATUS_OK);
        }
        // Polled because reconnecting takes time after a loss; a first failed answer does not
        // count against the library.
        must_finish("a call after the stream ended", [&] {
            EXPECT_TRUE(eventually([&] { return ask_frequency(tracker_) == QALVO_STATUS_OK; })) << log().all();
        });
    }
}

// The library's own callbacks (its notifications, stream errors and log lines) run on its execution
// thread. One of them sits a while, then asks its tracker; meanwhile a tracker notification reaches
// the stream pump and the notification stream ends. Every call must be answered and the library
// must still stop.
enum class LibraryKind { kNotification, kStreamError, kLog };

// The record of the one library callback that is to be slow. The test prepares sit, calls rearm(),
// triggers the callback, and then follows entered, answer and returned from its own thread.
struct SlowCall {
    IrvosResearchEyeTracker tracker = nullptr;
    std::atomic<LibraryKind> kind{LibraryKind::kNotification};
    // The starting value matches none of the notification types used here, and the log and
    // stream-error cases pass it too, so that no notification turns slow in their rounds.
    std::atomic<uint32_t> on_type{UINT32_MAX};  // for kNotification: the type that makes it slow
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    std::atomic<IrvosResearchStatus> answer{-1};
    std::atomic<int> track_box_notifications{0};
    std::function<void()> sit;  // before the call; set while it is not armed

    // The kind is compared before the flag is taken, so a callback of another kind leaves the
    // arming alone: with kLog armed, a stream error returns early and the next matching log line
    // is still the slow one.
    void on_call(LibraryKind from) {
        if (from != kind.load() || !armed.exchange(false)) {
            return;
        }
        // Announced before sitting, which gives the test its window to act while the callback is
        // inside. The answer is stored before returned, so whoever sees returned set reads the
        // final answer.
        entered.store(true);
        sit();
        answer.store(ask_frequency(tracker));
        returned.store(true);
    }
    // The flag goes last: once armed is set a callback may run at any moment, and it must find the
    // new kind and type and cleared results.
    void rearm(LibraryKind new_kind, uint32_t type) {
        kind.store(new_kind);
        on_type.store(type);
        entered.store(false);
        returned.store(false);
        answer.store(-1);
        armed.store(true);
    }
};
// The log receiver's signature carries no user data, so all three callbacks reach the record
// through this pointer. It has to be valid for as long as one of them is subscribed.
SlowCall* slow = nullptr;

// Counts track box notifications whether armed or not; run() takes a rise in the count as the sign
// that the notification stream delivers.
void slow_notification(IrvosResearchNotification* notification, void*) {
    if (notification->notification_type == IRVOS_RESEARCH_NOTIFICATION_TRACK_BOX_CHANGED) {
        slow->track_box_notifications.fetch_add(1);
    }
    if (notification->notification_type == slow->on_type.load()) {
        slow->on_call(LibraryKind::kNotification);
    }
}
void slow_stream_error(IrvosResearchStreamErrorData*, void*) { slow->on_call(LibraryKind::kStreamError); }
// Keeps collecting the lines for the test.
void slow_log_receiver(int64_t time_stamp, int32_t source, int32_t level, const char* text) {
    // Matching the exact text singles out the line the test writes itself. The library's other
    // lines are just passed on and can't use up the arming.
    LogLines::receive(time_stamp, source, level, text);
    if (std::string(text) == "the receiver sits") {
        slow->on_call(LibraryKind::kLog);
    }
}

// Raises one of the library's own notifications for the tracker.
void raise_notification(QalvoEyeTracker* eyetracker, uint32_t type) {
    // Value-initialised, so the fields other than the type are zero.
    IrvosResearchNotification notification{};
    notification.notification_type = type;
    report_notification(eyetracker, notification);
}

struct LibraryCallbackCase {
    const char* name;
    LibraryKind kind;
    uint32_t notification_type;
    std::function<void(IrvosResearchEyeTracker)> trigger;  // makes the library call it
};

// The triggers ignore the status of their calls, because the rounds share one connection and build
// on what went before. What counts is that the callback is entered, which run() checks.
std::vector<LibraryCallbackCase> library_callback_cases() {
    return {
        {"calibration mode entered", LibraryKind::kNotification, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED,
         [](IrvosResearchEyeTracker t) { irvos_research_screen_based_calibration_enter_calibration_mode(t); }},
        {"calibration mode left", LibraryKind::kNotification, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT,
         [](IrvosResearchEyeTracker t) {
             // The preceding case may have left calibration mode on. Entering first, even if it is
             // refused as already started, makes sure there is a mode to leave.
             irvos_research_screen_based_calibration_enter_calibration_mode(t);
             irvos_research_screen_based_calibration_leave_calibration_mode(t);
         }},
        {"gaze output frequency changed", LibraryKind::kNotification,
         IRVOS_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED,
         [](IrvosResearchEyeTracker t) {
             // Setting the value that is already in force might announce nothing, so the trigger
             // switches: 60 becomes 120, and 120 or another value becomes 60.
             float now = 0.0f;
             irvos_research_get_gaze_output_frequency(t, &now);
             irvos_research_set_gaze_output_frequency(t, now == 60.0f ? 120.0f : 60.0f);
         }},
        {"stream error", LibraryKind::kStreamError, UINT32_MAX,
         [](IrvosResearchEyeTracker t) { qalvo_report_stream_error(t, "from the test"); }},
        {"log line", LibraryKind::kLog, UINT32_MAX,
         [](IrvosResearchEyeTracker) { log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "the receiver sits"); }},
    };
}

enum class StreamEnd { kUnsubscribed, kConnectionDropped };

class LibraryCallbackTest : public CallbackTest {
protected:
    // The pointer is in place before a test can subscribe one of the slow callbacks.
    void SetUp() override {
        CallbackTest::SetUp();
        slow_.tracker = nullptr;
        slow = &slow_;
    }
    void TearDown() override {
        // Stopping is part of what is tested, hence the deadline. The pointer is cleared after the
        // stop, since callbacks may still run until then.
        must_finish("the library's stop", [&] { CallbackTest::TearDown(); });
        slow = nullptr;
    }
    // A tracker whose frequency changes the library announces itself, the log receiver swapped
    // for the slow one.
    void connect_slowly() {
        connect("MRV41-000000141");
        slow_.tracker = tracker_;
        // The receiver already in place is taken out first, then the slow one goes in; it hands
        // its lines on to LogLines, so log() keeps working.
        ASSERT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
        ASSERT_EQ(qalvo_logging_subscribe(slow_log_receiver), QALVO_STATUS_OK);
    }

    // One round: the notification stream runs (its pump with it), the library's callback of the
    // case sits in its call, a tracker notification reaches the pump, the stream ends.
    void run(const LibraryCallbackCase& c, StreamEnd end) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT leaves only this function, so the tests check HasFatalFailure() after
        // each round.
        ASSERT_EQ(irvos_research_subscribe_to_notifications(tracker_, slow_notification, nullptr), QALVO_STATUS_OK);
        ASSERT_EQ(irvos_research_subscribe_to_stream_errors(tracker_, slow_stream_error, nullptr), QALVO_STATUS_OK);
        // The stream runs once a tracker notification arrives.
        const int before = slow_.track_box_notifications.load();
        // The counter runs on across rounds, so a rise over its earlier value is awaited, not a
        // value above zero. Notifying again on each poll covers those sent before the stream was
        // up.
        ASSERT_TRUE(eventually([&] {
            emulator_->notify(1410);
            return slow_.track_box_notifications.load() > before;
        })) << log().all();
        QalvoEyeTracker* acting = eyetrackercache_resolve(tracker_);
        // Decides when the callback asks its tracker. For an unsubscription, 800 ms outlasts the
        // 150 ms the test waits before it unsubscribes, leaving about 650 ms in which the stream's
        // end gets under way. For a lost connection the callback waits for the loss to show in the
        // tracker's status and then a little longer.
        slow_.sit = [end, acting] {
            if (end == StreamEnd::kUnsubscribed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
            } else {
                // Until the connection check noticed the loss and queued the device's closing.
                eventually([&] { return eyetracker_get_status(acting) != QALVO_STATUS_OK; });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        };
        // Arming comes after sit is assigned, because sit is a plain std::function that the
        // library's thread reads, and before the trigger, which would otherwise pass unnoticed.
        slow_.rearm(c.kind, c.notification_type);
        c.trigger(tracker_);
        ASSERT_TRUE(eventually([&] { return slow_.entered.load(); })) << log().all();
        emulator_->notify_float(1640, 1640.0f);
        // The pump takes the tracker's notification while the library's callback sits.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (end == StreamEnd::kUnsubscribed) {
            must_finish(c.name, [&] {
                EXPECT_EQ(irvos_research_unsubscribe_from_notifications(tracker_, slow_notification), QALVO_STATUS_OK);
                // Only a notification callback belongs to the subscription being removed. A log
                // receiver or stream-error callback may still be sitting when the unsubscription
                // returns, so those are waited for separately.
                if (c.kind == LibraryKind::kNotification) {
                    EXPECT_TRUE(slow_.returned.load()) << "the unsubscription waits for the callback";
                }
                EXPECT_TRUE(eventually([&] { return slow_.returned.load(); }));
            });
            // The connection is intact in this round, so the call must really succeed and not just
            // come back.
            EXPECT_EQ(slow_.answer.load(), QALVO_STATUS_OK);
        } else {
            emulator_->refuse_connections();
            emulator_->unplug();
            must_finish(c.name, [&] { EXPECT_TRUE(eventually([&] { return slow_.returned.load(); })); });
            // The answer's value depends on how far the closing has got, so the test asks only
            // that there is one: -1 is what rearm() left.
            EXPECT_NE(slow_.answer.load(), -1);
            emulator_->come_back();
        }
        // Calls from another thread reach the tracker again.
        must_finish("a call after the stream ended", [&] {
            // The unsubscriptions leave no slow callback behind for the next round. After a round
            // that ended by unsubscribing, the notification callback is already gone, and removing
            // it again must still answer OK.
            EXPECT_TRUE(eventually([&] { return ask_frequency(tracker_) == QALVO_STATUS_OK; })) << log().all();
            EXPECT_EQ(irvos_research_unsubscribe_from_notifications(tracker_, slow_notification), QALVO_STATUS_OK);
            EXPECT_EQ(irvos_research_unsubscribe_from_stream_errors(tracker_, slow_stream_error), QALVO_STATUS_OK);
        });
    }

    // Held by the fixture and not by run(), so it outlasts the library's stop in TearDown().
    SlowCall slow_;
};

TEST_F(LibraryCallbackTest, ALibraryCallbackWaitingForItsTrackerWhileTheNotificationStreamEndsGetsAnAnswer) {
    connect_slowly();
    for (const LibraryCallbackCase& c : library_callback_cases()) {
        run(c, StreamEnd::kUnsubscribed);
        // Further rounds on a connection in an unknown state would only bury the first failure.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(LibraryCallbackTest, ALibraryCallbackWaitingForItsTrackerWhileTheConnectionDropsGetsAnAnswer) {
    connect_slowly();
    // One case of each kind: every drop costs a reconnection.
    bool notification_done = false;
    for (const LibraryCallbackCase& c : library_callback_cases()) {
        // The exchange is evaluated only for notification cases: the first gets false and runs,
        // the later two get true and are skipped. Of the five cases three remain: calibration mode
        // entered, stream error and log line.
        if (c.kind == LibraryKind::kNotification && std::exchange(notification_done, true)) {
            continue;
        }
        run(c, StreamEnd::kConnectionDropped);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A gaze callback removes one of the library's callbacks (the log receiver, a notification or a
// stream-error callback) while that one sits; meanwhile the gaze callback's own pump is ended (its
// last callback unsubscribed), and only then the library's callback asks its tracker, whose task
// thread waits for that pump. The removal returns only once the library's callback returned, and
// that callback's call answers at once instead of waiting.
struct Remover {
    std::function<IrvosResearchStatus()> remove;
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    // Taken right after the removal returns: true means that the library's callback had not yet
    // returned by then.
    std::atomic<bool> removed_while_it_ran{false};
    std::atomic<IrvosResearchStatus> answer{-1};
};
Remover* remover = nullptr;

// The gaze callback that does the removing, on the stream pump. It announces itself before the
// removal, so the test can end the pump while the removal is waiting, and it stores returned last,
// after the results.
void remove_library_callback(IrvosResearchGazeData*, void*) {
    if (!remover->armed.exchange(false)) {
        return;
    }
    remover->entered.store(true);
    remover->answer.store(remover->remove());
    remover->removed_while_it_ran.store(!slow->returned.load());
    remover->returned.store(true);
}

// Builds a chain of waits that closes on itself: the gaze unsubscription waits for the gaze
// callback, which waits in its removal for the library's callback, which sits until the pump is
// ending and then asks a tracker whose task thread waits for that pump. It comes apart only if the
// last call is refused at once.
TEST_F(LibraryCallbackTest, RemovingALibraryCallbackFromACallbackWhosePumpEndsWaitsForIt) {
    connect_slowly();
    QalvoEyeTracker* acting = eyetrackercache_resolve(tracker_);
    // The library's own notification only: a tracker notification would wait for the pump meanwhile.
    const LibraryCallbackCase cases[] = {
        {"log receiver", LibraryKind::kLog, UINT32_MAX,
         [](IrvosResearchEyeTracker) { log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "the receiver sits"); }},
        {"notification", LibraryKind::kNotification, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED,
         [acting](IrvosResearchEyeTracker) {
             raise_notification(acting, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED);
         }},
        {"stream error", LibraryKind::kStreamError, UINT32_MAX,
         [](IrvosResearchEyeTracker t) { qalvo_report_stream_error(t, "from the test"); }},
    };
    for (const LibraryCallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Remover removing;
        remover = &removing;
        switch (c.kind) {
            // The log receiver needs no subscription here, as connect_slowly() has already
            // installed it; the other two kinds subscribe for the round.
            case LibraryKind::kLog: removing.remove = [] { return irvos_research_logging_unsubscribe(); }; break;
            case LibraryKind::kNotification:
                ASSERT_EQ(irvos_research_subscribe_to_notifications(tracker_, slow_notification, nullptr), QALVO_STATUS_OK);
                removing.remove = [this] { return irvos_research_unsubscribe_from_notifications(tracker_, slow_notification); };
                break;
            case LibraryKind::kStreamError:
                ASSERT_EQ(irvos_research_subscribe_to_stream_errors(tracker_, slow_stream_error, nullptr), QALVO_STATUS_OK);
                removing.remove = [this] { return irvos_research_unsubscribe_from_stream_errors(tracker_, slow_stream_error); };
                break;
        }
        ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, remove_library_callback, nullptr), QALVO_STATUS_OK);
        // The pump has to be seen running first, because the callback sits until it is not
        // running. Otherwise it would ask its tracker too early and get an ordinary answer.
        ASSERT_TRUE(eventually([&] { return stream_pump_is_running(acting); })) << log().all();
        // It sits until the pump's end has begun.
        slow_.sit = [acting] { eventually([&] { return !stream_pump_is_running(acting); }); };
        slow_.rearm(c.kind, c.notification_type);
        // Triggers again until the callback has been entered, and stops then, so that no further
        // calls pile up behind the one that sits.
        ASSERT_TRUE(eventually([&] {
            if (!slow_.entered.load()) {
                c.trigger(tracker_);
            }
            return slow_.entered.load();
        })) << log().all();
        // Armed only now that the library's callback is known to sit, so the removal is bound to
        // overlap with it. Waiting for entered then makes sure the gaze callback is at work before
        // its own subscription is ended.
        removing.armed.store(true);
        ASSERT_TRUE(eventually([&] { return removing.entered.load(); })) << log().all();
        must_finish(c.name, [&] {
            EXPECT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker_, remove_library_callback), QALVO_STATUS_OK);
            EXPECT_TRUE(removing.returned.load());
        });
        // The removal itself succeeds although it was made from a callback whose pump is ending;
        // the refusal falls on the library callback's question to its tracker.
        EXPECT_EQ(removing.answer.load(), QALVO_STATUS_OK);
        EXPECT_FALSE(removing.removed_while_it_ran.load()) << "the removal returned while the callback ran";
        EXPECT_EQ(slow_.answer.load(), QALVO_STATUS_INVALID_OPERATION);
        // The case has removed the receiver for good, so it is put back for the log lines of the
        // cases that follow.
        if (c.kind == LibraryKind::kLog) {
            ASSERT_EQ(qalvo_logging_subscribe(slow_log_receiver), QALVO_STATUS_OK);
        }
        remover = nullptr;
    }
}

// Two callbacks that unsubscribe each other while other callbacks keep the tracker's pump running:
// a gaze callback removes one of the library's callbacks while that one removes the gaze callback.
// Both removals return (the log receiver's only once the receiver returned), and the tracker's
// gaze, notifications and log lines go on.
enum class Partner { kLogReceiver, kNotification, kStreamError };

// Shared by both callbacks and the test. Each side has its own armed, entered and returned flags
// so that it can wait for the other and act once.
struct Mutual {
    IrvosResearchEyeTracker tracker = nullptr;
    std::function<IrvosResearchStatus()> remove_partner;
    std::atomic<bool> gaze_armed{false};
    std::atomic<bool> partner_armed{false};
    std::atomic<bool> gaze_entered{false};
    std::atomic<bool> partner_entered{false};
    std::atomic<bool> gaze_returned{false};
    std::atomic<bool> partner_returned{false};
    std::atomic<bool> partner_removed_while_it_ran{false};
    std::atomic<IrvosResearchStatus> gaze_answer{-1};
    std::atomic<IrvosResearchStatus> partner_answer{-1};
    std::atomic<int> kept_samples{0};
    std::atomic<int> kept_notifications{0};
};
Mutual* mutual = nullptr;

// Waits until the partner is inside its callback too before removing it. With both sides doing
// this, neither removal can finish before the other callback has begun, and the two are sure to
// cross.
void mutual_gaze(IrvosResearchGazeData*, void*) {
    if (!mutual->gaze_armed.exchange(false)) {
        return;
    }
    mutual->gaze_entered.store(true);
    eventually([] { return mutual->partner_entered.load(); });
    mutual->gaze_answer.store(mutual->remove_partner());
    mutual->partner_removed_while_it_ran.store(!mutual->partner_returned.load());
    mutual->gaze_returned.store(true);
}
// The mirror image of mutual_gaze(): it waits for the gaze callback to be entered and then removes
// it. Setting partner_returned after the answer lets the gaze side judge whether its removal
// waited.
void mutual_partner() {
    if (!mutual->partner_armed.exchange(false)) {
        return;
    }
    mutual->partner_entered.store(true);
    eventually([] { return mutual->gaze_entered.load(); });
    mutual->partner_answer.store(irvos_research_unsubscribe_from_gaze_data(mutual->tracker, mutual_gaze));
    mutual->partner_returned.store(true);
}
void mutual_log_receiver(int64_t time_stamp, int32_t source, int32_t level, const char* text) {
    LogLines::receive(time_stamp, source, level, text);
    if (std::string(text) == "the partner removes") {
        mutual_partner();
    }
}
// Reacts to the type for leaving calibration mode, while kept_notification() counts the type for
// entering. The trigger, repeated as often as needed, therefore leaves the kept count at zero
// until the closing check raises its own.
void mutual_notification(IrvosResearchNotification* notification, void*) {
    if (notification->notification_type == IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT) {
        mutual_partner();
    }
}
void mutual_stream_error(IrvosResearchStreamErrorData*, void*) { mutual_partner(); }
void kept_gaze(IrvosResearchGazeData*, void*) { mutual->kept_samples.fetch_add(1); }
void kept_notification(IrvosResearchNotification* notification, void*) {
    if (notification->notification_type == IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED) {
        mutual->kept_notifications.fetch_add(1);
    }
}

TEST_F(LibraryCallbackTest, TwoCallbacksThatUnsubscribeEachOtherBothReturn) {
    connect();
    QalvoEyeTracker* acting = eyetrackercache_resolve(tracker_);
    const std::pair<const char*, Partner> cases[] = {
        {"log receiver", Partner::kLogReceiver},
        {"notification", Partner::kNotification},
        {"stream error", Partner::kStreamError},
    };
    for (const auto& [name, partner] : cases) {
        SCOPED_TRACE(name);
        Mutual m;
        m.tracker = tracker_;
        mutual = &m;
        // These two subscriptions stay throughout the round. They keep the pump running when the
        // pair is removed, so the callbacks cross without a stream ending, and afterwards they
        // show that deliveries go on.
        ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, kept_gaze, nullptr), QALVO_STATUS_OK);
        ASSERT_EQ(irvos_research_subscribe_to_notifications(tracker_, kept_notification, nullptr), QALVO_STATUS_OK);
        ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, mutual_gaze, nullptr), QALVO_STATUS_OK);
        std::function<void()> trigger;
        switch (partner) {
            case Partner::kLogReceiver:
                ASSERT_EQ(qalvo_logging_unsubscribe(), QALVO_STATUS_OK);
                ASSERT_EQ(qalvo_logging_subscribe(mutual_log_receiver), QALVO_STATUS_OK);
                m.remove_partner = [] { return irvos_research_logging_unsubscribe(); };
                trigger = [] { log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "the partner removes"); };
                break;
            case Partner::kNotification:
                ASSERT_EQ(irvos_research_subscribe_to_notifications(tracker_, mutual_notification, nullptr), QALVO_STATUS_OK);
                m.remove_partner = [this] { return irvos_research_unsubscribe_from_notifications(tracker_, mutual_notification); };
                trigger = [acting] { raise_notification(acting, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT); };
                break;
            case Partner::kStreamError:
                ASSERT_EQ(irvos_research_subscribe_to_stream_errors(tracker_, mutual_stream_error, nullptr), QALVO_STATUS_OK);
                m.remove_partner = [this] { return irvos_research_unsubscribe_from_stream_errors(tracker_, mutual_stream_error); };
                trigger = [this] { qalvo_report_stream_error(tracker_, "the partner removes"); };
                break;
        }
        // Samples must already flow, or the gaze side would not be called once it is armed.
        ASSERT_TRUE(eventually([&] { return m.kept_samples.load() > 0; })) << log().all();
        // The order of arming does not matter: whichever callback comes first waits inside for the
        // other.
        m.gaze_armed.store(true);
        m.partner_armed.store(true);
        ASSERT_TRUE(eventually([&] {
            if (!m.partner_entered.load()) {
                trigger();
            }
            return m.partner_entered.load();
        })) << log().all();
        must_finish(std::string(name) + ": two callbacks that unsubscribe each other", [&] {
            // Needs no limit of its own, since must_finish() ends the process if the pair hangs.
            while (!m.gaze_returned.load() || !m.partner_returned.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        EXPECT_EQ(m.gaze_answer.load(), QALVO_STATUS_OK);
        EXPECT_EQ(m.partner_answer.load(), QALVO_STATUS_OK);
        // Only the receiver's removal has to outlast the receiver. For the other two kinds the
        // removal may return while the partner still runs, so nothing is expected of the flag. The
        // plain receiver is then put back for the lines checked below.
        if (partner == Partner::kLogReceiver) {
            EXPECT_FALSE(m.partner_removed_while_it_ran.load()) << "the log receiver's removal returned while it ran";
            ASSERT_EQ(qalvo_logging_subscribe(LogLines::receive), QALVO_STATUS_OK);
        }
        // The tracker goes on.
        must_finish("the tracker after the pair", [&] {
            // A fresh baseline: samples counted before or during the crossing prove nothing about
            // the stream now.
            const int samples = m.kept_samples.load();
            EXPECT_TRUE(eventually([&] { return m.kept_samples.load() > samples; }));
            EXPECT_TRUE(eventually([&] {
                raise_notification(acting, IRVOS_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED);
                return m.kept_notifications.load() > 0;
            }));
            // The partner's name makes the line different in each round, so a line from an earlier
            // round can't satisfy the wait.
            const std::string line = std::string("still logging after the ") + name;
            log_message(IRVOS_RESEARCH_LOG_LEVEL_INFORMATION, "%s", line.c_str());
            EXPECT_TRUE(log().wait_for_line(line));
            EXPECT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker_, kept_gaze), QALVO_STATUS_OK);
            EXPECT_EQ(irvos_research_unsubscribe_from_notifications(tracker_, kept_notification), QALVO_STATUS_OK);
        });
        // Cleared only after the kept callbacks are gone, as they go through the pointer to a
        // local of this round.
        mutual = nullptr;
    }
}

// Records what calls made from inside a callback answered; each kind of callback asks once.
struct InsideCalls {
    IrvosResearchEyeTracker tracker = nullptr;
    std::mutex mutex;
    std::vector<std::pair<std::string, IrvosResearchStatus>> answers;
    std::atomic<int> done{0};

    static void other_errors(IrvosResearchStreamErrorData*, void*) {}
    // The flag belongs to the kind of callback, so the first delivery of each kind makes the calls
    // and later ones return. The library is called before the mutex is taken, so no callback holds
    // it while waiting for the library. The count rises after the three answers are in, under the
    // same lock.
    void call_in(const std::string& from, std::atomic<bool>& once) {
        if (once.exchange(true)) {
            return;
        }
        const IrvosResearchStatus asked = ask_frequency(tracker);
        const IrvosResearchStatus subscribed = irvos_research_subscribe_to_stream_errors(tracker, other_errors, this);
        const IrvosResearchStatus unsubscribed = irvos_research_unsubscribe_from_stream_errors(tracker, other_errors);
        const std::lock_guard lock(mutex);
        answers.emplace_back(from + ": a setting", asked);
        answers.emplace_back(from + ": stream-error subscription", subscribed);
        answers.emplace_back(from + ": stream-error unsubscription", unsubscribed);
        done.fetch_add(1);
    }
};
InsideCalls* inside = nullptr;
// Globals, since the test's callbacks are lambdas without captures that must convert to plain
// function pointers. The test resets them, which keeps it valid when it is run more than once in a
// process.
std::atomic<bool> gaze_called{false};
std::atomic<bool> packages_called{false};
std::atomic<bool> error_called{false};
std::atomic<bool> notification_called{false};

TEST_F(CallbackTest, EveryKindOfCallbackMayCallTheLibrary) {
    connect();
    InsideCalls calls;
    calls.tracker = tracker_;
    inside = &calls;
    for (std::atomic<bool>* once : {&gaze_called, &packages_called, &error_called, &notification_called}) {
        once->store(false);
    }
    const auto gaze = [](IrvosResearchGazeData*, void*) { inside->call_in("gaze", gaze_called); };
    const auto packages = [](IrvosResearchTimeSynchronizationData*, void*) {
        inside->call_in("time synchronisation", packages_called);
    };
    const auto errors = [](IrvosResearchStreamErrorData*, void*) { inside->call_in("stream error", error_called); };
    const auto notifications = [](IrvosResearchNotification*, void*) {
        inside->call_in("notification", notification_called);
    };
    // An ASSERT in this lambda leaves only the lambda; the count of answers checked afterwards
    // then shows what is missing.
    must_finish("calls from callbacks", [&] {
        ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze, nullptr), QALVO_STATUS_OK);
        ASSERT_EQ(irvos_research_subscribe_to_time_synchronization_data(tracker_, packages, nullptr), QALVO_STATUS_OK);
        ASSERT_EQ(irvos_research_subscribe_to_stream_errors(tracker_, errors, nullptr), QALVO_STATUS_OK);
        ASSERT_EQ(irvos_research_subscribe_to_notifications(tracker_, notifications, nullptr), QALVO_STATUS_OK);
        // Gaze and time synchronisation data arrive unprompted, but a stream error and a
        // notification have to be provoked: one is reported by hand, the other comes from entering
        // calibration mode.
        EXPECT_EQ(qalvo_report_stream_error(tracker_, "from the test"), QALVO_STATUS_OK);
        EXPECT_EQ(irvos_research_screen_based_calibration_enter_calibration_mode(tracker_), QALVO_STATUS_OK);
        EXPECT_TRUE(eventually([&] { return calls.done.load() == 4; })) << log().all();
        EXPECT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker_, gaze), QALVO_STATUS_OK);
        EXPECT_EQ(irvos_research_unsubscribe_from_time_synchronization_data(tracker_, packages), QALVO_STATUS_OK);
        EXPECT_EQ(irvos_research_unsubscribe_from_stream_errors(tracker_, errors), QALVO_STATUS_OK);
        EXPECT_EQ(irvos_research_unsubscribe_from_notifications(tracker_, notifications), QALVO_STATUS_OK);
    });
    const std::lock_guard lock(calls.mutex);
    // Four kinds of callback with three calls each give 12 answers.
    EXPECT_EQ(calls.answers.size(), 12u);
    for (const auto& [what, status] : calls.answers) {
        EXPECT_EQ(status, QALVO_STATUS_OK) << what;
    }
    inside = nullptr;
}

// A callback that blocks its first call until the test opens the gate, and can unsubscribe itself.
struct Blocker {
    IrvosResearchEyeTracker tracker = nullptr;
    std::function<IrvosResearchStatus()> unsubscribe_itself;  // set: the first call unsubscribes
    std::atomic<bool> entered{false};
    std::atomic<bool> gate{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    std::atomic<IrvosResearchStatus> own_unsubscription{-1};

    // Counts before looking at entered, so calls after the first are noticed although they do
    // nothing else; the test relies on this to detect a delivery after the unsubscription.
    void on_call() {
        calls.fetch_add(1);
        if (entered.exchange(true)) {
            return;
        }
        if (unsubscribe_itself) {
            own_unsubscription.store(unsubscribe_itself());
        } else {
            // The deadline keeps the library's thread from being held forever if the test gives up
            // before it opens the gate.
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (!gate.load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        finished.store(true);
    }
};
Blocker* blocker = nullptr;

struct StreamCase {
    const char* name;
    std::function<IrvosResearchStatus(IrvosResearchEyeTracker)> subscribe;
    std::function<IrvosResearchStatus(IrvosResearchEyeTracker)> unsubscribe;
    std::function<void(IrvosResearchEyeTracker)> trigger;  // makes the stream deliver, when needed
};

// The callbacks are static so that the lambdas in the table can use them without capturing, and so
// that subscribing and unsubscribing name the same function. A callback with a capture would not
// convert to the function pointer the library takes.
std::vector<StreamCase> stream_cases() {
    static const auto gaze = [](IrvosResearchGazeData*, void*) { blocker->on_call(); };
    static const auto packages = [](IrvosResearchTimeSynchronizationData*, void*) { blocker->on_call(); };
    static const auto errors = [](IrvosResearchStreamErrorData*, void*) { blocker->on_call(); };
    static const auto notifications = [](IrvosResearchNotification*, void*) { blocker->on_call(); };
    return {
        {"gaze", [](IrvosResearchEyeTracker t) { return irvos_research_subscribe_to_gaze_data(t, gaze, nullptr); },
         [](IrvosResearchEyeTracker t) { return irvos_research_unsubscribe_from_gaze_data(t, gaze); },
         [](IrvosResearchEyeTracker) {}},
        {"time synchronisation",
         [](IrvosResearchEyeTracker t) {
             return irvos_research_subscribe_to_time_synchronization_data(t, packages, nullptr);
         },
         [](IrvosResearchEyeTracker t) { return irvos_research_unsubscribe_from_time_synchronization_data(t, packages); },
         [](IrvosResearchEyeTracker) {}},
        {"stream errors",
         [](IrvosResearchEyeTracker t) { return irvos_research_subscribe_to_stream_errors(t, errors, nullptr); },
         [](IrvosResearchEyeTracker t) { return irvos_research_unsubscribe_from_stream_errors(t, errors); },
         [](IrvosResearchEyeTracker t) { qalvo_report_stream_error(t, "from the test"); }},
        {"notifications",
         [](IrvosResearchEyeTracker t) { return irvos_research_subscribe_to_notifications(t, notifications, nullptr); },
         [](IrvosResearchEyeTracker t) { return irvos_research_unsubscribe_from_notifications(t, notifications); },
         [](IrvosResearchEyeTracker t) {
             // Leaving first makes the entry count as a change on each trigger: if the mode was
             // on, both steps raise a notification, and if it was off, leaving is refused and
             // entering raises one.
             irvos_research_screen_based_calibration_leave_calibration_mode(t);
             irvos_research_screen_based_calibration_enter_calibration_mode(t);
         }},
    };
}

// Makes the stream deliver until its callback was entered.
void until_entered(const StreamCase& c, IrvosResearchEyeTracker tracker) {
    // Triggers only while the callback has not been entered, as one trigger may come too early for
    // the stream to deliver it.
    EXPECT_TRUE(eventually([&] {
        if (!blocker->entered.load()) {
            c.trigger(tracker);
        }
        return blocker->entered.load();
    }));
}

TEST_F(CallbackTest, AnUnsubscriptionReturnsOnlyOnceTheCallbackNoLongerRuns) {
    connect();
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        Blocker blocking;
        blocking.tracker = tracker_;
        blocker = &blocking;
        ASSERT_EQ(c.subscribe(tracker_), QALVO_STATUS_OK);
        until_entered(c, tracker_);
        // The gate opens a little later; an unsubscription that does not wait returns before it.
        std::thread opener([&] {
            // The 300 ms give the unsubscription time to start while the callback is still held.
            // If it did not wait, it would return with finished still unset.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            blocking.gate.store(true);
        });
        must_finish(c.name, [&] { EXPECT_EQ(c.unsubscribe(tracker_), QALVO_STATUS_OK); });
        EXPECT_TRUE(blocking.finished.load()) << "the unsubscription returned while the callback ran";
        opener.join();
        // Read after the unsubscription, when the number should be final. One more trigger and 200
        // ms then give a stray delivery the chance to show itself; gaze and time synchronisation
        // would deliver without the trigger.
        const int calls = blocking.calls.load();
        c.trigger(tracker_);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(blocking.calls.load(), calls) << "called after the unsubscription";
        blocker = nullptr;
    }
}

TEST_F(CallbackTest, ACallbackMayUnsubscribeItselfWithoutWaitingForItself) {
    connect();
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        Blocker unsubscribing;
        unsubscribing.tracker = tracker_;
        // Runs inside the callback, on the library's thread. Waiting for running callbacks there
        // would mean waiting for itself, so the removal must return while its own callback is
        // still active.
        unsubscribing.unsubscribe_itself = [&] { return c.unsubscribe(tracker_); };
        blocker = &unsubscribing;
        ASSERT_EQ(c.subscribe(tracker_), QALVO_STATUS_OK);
        must_finish(c.name, [&] {
            until_entered(c, tracker_);
            EXPECT_TRUE(eventually([&] { return unsubscribing.finished.load(); }));
        });
        // The callback's own unsubscription has to report success, not merely return.
        EXPECT_EQ(unsubscribing.own_unsubscription.load(), QALVO_STATUS_OK);
        // Let a delivery in progress end before the record goes.
        must_finish(c.name, [&] { EXPECT_EQ(c.unsubscribe(tracker_), QALVO_STATUS_OK); });
        blocker = nullptr;
    }
}

}  // namespace
}  // namespace irvos::research::testing
