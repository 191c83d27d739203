// The callback registry of a stream kind on a tracker object that never connects: registration
// once per callback, newest first, callback ids, removal during a delivery, two deliveries at once,
// and the release of a callback's meta data.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/internal/eyetracker.h"
#include "research/internal/stream_registry.h"
#include "research/internal/subscriptions.h"

namespace irvos::research::testing {
namespace {

// These stand in for the device side and always answer OK, so the tests see only the registry's
// own bookkeeping.
IrvosResearchStatus fake_subscribe(QalvoEyeTracker*, irvos_device_t**, int32_t) { return QALVO_STATUS_OK; }
IrvosResearchStatus fake_unsubscribe(QalvoEyeTracker*, irvos_device_t**, int32_t) { return QALVO_STATUS_OK; }
IrvosResearchStatus other_unsubscribe(QalvoEyeTracker*, irvos_device_t**, int32_t) { return QALVO_STATUS_OK; }
// The release function is given an id and no registry, so the registry under test is reached
// through this global. SetUp points it at the fixture's registry and TearDown clears it.
StreamRegistry* released_from = nullptr;
void fake_release(int32_t callback_id) {
    if (released_from != nullptr) {
        stream_data_remove(*released_from, callback_id);
    }
}

// What the callbacks saw, by name, in call order.
struct Calls {
    // Two deliveries can add names from two threads at once. The tests read names without the
    // lock, after any second thread has been joined.
    std::mutex mutex;
    std::vector<std::string> names;
    void add(const char* name) {
        const std::lock_guard lock(mutex);
        names.emplace_back(name);
    }
};

using Callback = void (*)(const void*, void*);
// The user data has to be a Calls; a null one would crash here.
void callback_a(const void*, void* calls) { static_cast<Calls*>(calls)->add("a"); }
void callback_b(const void*, void* calls) { static_cast<Calls*>(calls)->add("b"); }
void callback_c(const void*, void* calls) { static_cast<Calls*>(calls)->add("c"); }

// The result is only a carrier: a function pointer must be cast back to Callback before it is
// called, as deliver() does.
stream_callback_t as_stream(Callback callback) { return reinterpret_cast<stream_callback_t>(callback); }

// The members are public because some callbacks reach the registry and the tracker through a plain
// RegistryTest pointer in their user data.
class RegistryTest : public ::testing::Test {
public:
    void SetUp() override {
        tracker_.tasks = irvos_tasks_context_create();
        ASSERT_NE(tracker_.tasks, nullptr);
        released_from = &registry_;
    }
    // The order matters. released_from stays set until the queued work has run, so a release made
    // there still finds the registry, and the registry is cleared last, when the task thread is
    // gone.
    void TearDown() override {
        // Waits for the queued item work, then ends the task thread.
        EXPECT_EQ(eyetracker_call_no_context(&tracker_, nullptr, nullptr, true), QALVO_STATUS_OK);
        irvos_tasks_context_destroy(tracker_.tasks);
        tracker_.tasks = nullptr;
        subscription_destroy(&tracker_);
        released_from = nullptr;
        stream_data_clear(registry_);
    }

    // Without meta data the callback itself is called with user_data; with it, the meta data's own
    // deliver function and context are used.
    IrvosResearchStatus add(Callback callback, void* user_data, StreamMetaData* meta = nullptr) {
        return stream_subscription_add_with_meta_data(registry_, &tracker_, as_stream(callback), fake_subscribe,
                                                      fake_unsubscribe, fake_release, user_data, meta);
    }
    IrvosResearchStatus remove(Callback callback) {
        return stream_subscription_remove(registry_, &tracker_, as_stream(callback), fake_unsubscribe);
    }
    // Finds the tracker's current id, then has each callback called with null stream data, as
    // these callbacks look only at their user data.
    void deliver() {
        stream_deliver(registry_, stream_get_callback_id(registry_, &tracker_),
                       [](stream_callback_t callback, void* user_data) {
                           reinterpret_cast<Callback>(callback)(nullptr, user_data);
                       });
    }

    QalvoEyeTracker tracker_;
    StreamRegistry registry_;
    Calls calls_;
};

// The second add of a changes nothing: it neither runs twice nor moves to the front, which would
// give a, b instead of b, a.
TEST_F(RegistryTest, ACallbackRegisteredTwiceRunsOnceAndNewerCallbacksRunFirst) {
    EXPECT_EQ(add(callback_a, &calls_), QALVO_STATUS_OK);
    EXPECT_EQ(add(callback_b, &calls_), QALVO_STATUS_OK);
    EXPECT_EQ(add(callback_a, &calls_), QALVO_STATUS_OK);
    deliver();
    EXPECT_EQ(calls_.names, (std::vector<std::string>{"b", "a"}));
}

TEST_F(RegistryTest, IdsAreNewForEveryFirstCallbackOfATrackerAndNeverReused) {
    ASSERT_EQ(add(callback_a, &calls_), QALVO_STATUS_OK);
    const int32_t first = stream_get_callback_id(registry_, &tracker_);
    EXPECT_GE(first, 1);
    ASSERT_EQ(add(callback_b, &calls_), QALVO_STATUS_OK);
    EXPECT_EQ(stream_get_callback_id(registry_, &tracker_), first) << "the tracker keeps its id";

    // A second registry plays another stream kind for the same tracker and the same callback, so
    // an equal id could only come from separate counters.
    StreamRegistry other_kind;
    ASSERT_EQ(stream_subscription_add(other_kind, &tracker_, as_stream(callback_a), fake_subscribe, other_unsubscribe,
                                      fake_release, &calls_),
              QALVO_STATUS_OK);
    EXPECT_NE(stream_get_callback_id(other_kind, &tracker_), first) << "kinds never share an id";

    // The id belongs to the tracker's set of callbacks, so it is gone only when the last one is
    // removed. The next add then starts a new set with a higher id, and the old id leads to no
    // tracker.
    ASSERT_EQ(remove(callback_a), QALVO_STATUS_OK);
    ASSERT_EQ(remove(callback_b), QALVO_STATUS_OK);
    EXPECT_EQ(stream_get_callback_id(registry_, &tracker_), kNoCallbackId);
    EXPECT_EQ(stream_eyetracker_has_callbacks(registry_, &tracker_), 0);
    ASSERT_EQ(add(callback_a, &calls_), QALVO_STATUS_OK);
    EXPECT_GT(stream_get_callback_id(registry_, &tracker_), first) << "an id is never reused";
    EXPECT_EQ(stream_get_callback_eyetracker(registry_, first), nullptr);
    // TearDown clears only registry_, so this one is cleared here.
    stream_data_clear(other_kind);
}

TEST_F(RegistryTest, NullArgumentsAnswer10AndRemovingAnUnknownCallbackAnswers0) {
    EXPECT_EQ(stream_subscription_add(registry_, nullptr, as_stream(callback_a), fake_subscribe, fake_unsubscribe,
                                      fake_release, nullptr),
              QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(add(nullptr, nullptr), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(remove(nullptr), QALVO_STATUS_INVALID_PARAMETER);
    // Removing is checked on an empty registry and again below with a registered; the last
    // delivery shows that a was left in place.
    EXPECT_EQ(remove(callback_c), QALVO_STATUS_OK) << "no callback at all";
    ASSERT_EQ(add(callback_a, &calls_), QALVO_STATUS_OK);
    EXPECT_EQ(remove(callback_c), QALVO_STATUS_OK) << "others registered";
    deliver();
    EXPECT_EQ(calls_.names, (std::vector<std::string>{"a"}));
}

// The newest callback removes the older one before the delivery reaches it.
struct Remover {
    // The user data of the removing callback, which has no captures and needs both the fixture and
    // the call list.
    RegistryTest* test;
    Calls* calls;
};
TEST_F(RegistryTest, ADeliverySkipsACallbackRemovedBeforeItGotThere) {
    ASSERT_EQ(add(callback_a, &calls_), QALVO_STATUS_OK);
    static Remover remover;
    remover = {this, &calls_};
    // Registered last, so it runs before callback_a. It removes from inside the delivery on the
    // same thread, which would hang if the registry held a plain mutex while calling out.
    auto remove_a = [](const void*, void* data) {
        auto* self = static_cast<Remover*>(data);
        self->calls->add("remover");
        EXPECT_EQ(stream_subscription_remove(self->test->registry_, &self->test->tracker_, as_stream(callback_a),
                                             fake_unsubscribe),
                  QALVO_STATUS_OK);
    };
    ASSERT_EQ(add(remove_a, &remover), QALVO_STATUS_OK);
    deliver();
    EXPECT_EQ(calls_.names, (std::vector<std::string>{"remover"}));
}

// Two deliveries of one tracker at once (the pump and the execution thread): the first stops in
// the middle callback while the second runs whole; the first then goes on where it was.
struct Gate {
    // Guards first_inside and second_done, which the two threads use to take turns.
    std::mutex mutex;
    std::condition_variable changed;
    bool first_inside = false;
    bool second_done = false;
    std::atomic<int> entered{0};
    Calls* calls;
};
TEST_F(RegistryTest, TwoDeliveriesAtOnceEachReachEveryCallbackOnceNewestFirst) {
    static Gate gate;
    // The gate is static, so a repeated run in one process would otherwise start with the flags of
    // the last one.
    gate.first_inside = false;
    gate.second_done = false;
    gate.entered = 0;
    gate.calls = &calls_;
    auto middle = [](const void*, void* data) {
        auto* g = static_cast<Gate*>(data);
        g->calls->add("b");
        // fetch_add answers the old value: the first delivery gets 0 and waits, the second gets 1
        // and passes straight through. Without this the second would wait for a flag that only its
        // own end sets.
        if (g->entered.fetch_add(1) == 0) {
            std::unique_lock lock(g->mutex);
            g->first_inside = true;
            g->changed.notify_all();
            g->changed.wait(lock, [&] { return g->second_done; });
        }
    };
    auto first = [](const void*, void* data) { static_cast<Gate*>(data)->calls->add("a"); };
    auto newest = [](const void*, void* data) { static_cast<Gate*>(data)->calls->add("c"); };
    ASSERT_EQ(add(first, &gate), QALVO_STATUS_OK);
    ASSERT_EQ(add(middle, &gate), QALVO_STATUS_OK);
    ASSERT_EQ(add(newest, &gate), QALVO_STATUS_OK);

    std::thread pump([&] { deliver(); });
    {
        std::unique_lock lock(gate.mutex);
        // Waits until the pump thread is inside the middle callback, so c and b are already
        // recorded when the second delivery starts and the expected order is fixed.
        gate.changed.wait(lock, [] { return gate.first_inside; });
    }
    // Runs to its end while the other delivery is held up; a registry that let only one delivery
    // in at a time would hang here.
    deliver();
    {
        // Set under the mutex, so the waiting thread cannot miss the change between testing the
        // flag and going to sleep.
        const std::lock_guard lock(gate.mutex);
        gate.second_done = true;
    }
    gate.changed.notify_all();
    pump.join();
    // First delivery: c, b (waits), second delivery: c, b, a; first goes on: a.
    EXPECT_EQ(calls_.names, (std::vector<std::string>{"c", "b", "c", "b", "a", "a"}));
}

// A callback with meta data that removes itself: its context is released once, after the
// delivery that was calling it let go.
struct MetaSeen {
    std::atomic<int> released{0};
    // Starts at -1 so that a callback that never ran is not mistaken for the expected 0.
    std::atomic<int> released_during_call{-1};
    RegistryTest* test;
};
TEST_F(RegistryTest, MetaDataIsReleasedOnceWhenItsLastDeliveryEnds) {
    static MetaSeen seen;
    seen.released = 0;
    seen.released_during_call = -1;
    seen.test = this;
    // Handed over with add(); the test does not delete it and watches its end through the release
    // function.
    auto* meta = new StreamMetaData;
    meta->context = &seen;
    meta->release = [](void* context) { static_cast<MetaSeen*>(context)->released++; };
    // This runs in place of callback_a and gets the context as its user data. callback_a is only
    // the key under which the entry is found and removed.
    meta->deliver = as_stream([](const void*, void* context) {
        auto* s = static_cast<MetaSeen*>(context);
        EXPECT_EQ(stream_subscription_remove(s->test->registry_, &s->test->tracker_, as_stream(callback_a),
                                             fake_unsubscribe),
                  QALVO_STATUS_OK);
        // Read after the removal has returned but still inside the call: 0 here and 1 after the
        // delivery show that the release waited for the call to end.
        s->released_during_call = s->released.load();
    });
    ASSERT_EQ(add(callback_a, nullptr, meta), QALVO_STATUS_OK);
    const int32_t id = stream_get_callback_id(registry_, &tracker_);
    stream_deliver(registry_, id, [](stream_callback_t callback, void* user_data) {
        reinterpret_cast<Callback>(callback)(nullptr, user_data);
    });
    EXPECT_EQ(seen.released_during_call.load(), 0);
    EXPECT_EQ(seen.released.load(), 1);
}

// The first add keeps its meta data. The second finds callback_a already registered, so its new
// meta data is released at once and the count is 1; removing the callback releases the kept one
// and makes it 2.
TEST_F(RegistryTest, MetaDataOfADuplicateIsReleasedAtOnce) {
    static std::atomic<int> released{0};
    released = 0;
    auto make = [] {
        auto* meta = new StreamMetaData;
        meta->release = [](void*) { released++; };
        meta->deliver = as_stream(callback_b);
        return meta;
    };
    ASSERT_EQ(add(callback_a, &calls_, make()), QALVO_STATUS_OK);
    ASSERT_EQ(add(callback_a, &calls_, make()), QALVO_STATUS_OK);
    EXPECT_EQ(released.load(), 1);
    ASSERT_EQ(remove(callback_a), QALVO_STATUS_OK);
    EXPECT_EQ(released.load(), 2);
}

}  // namespace
}  // namespace irvos::research::testing
