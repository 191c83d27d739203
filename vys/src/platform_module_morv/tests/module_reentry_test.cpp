// The built module called from several threads at once, and from inside its own callbacks:
// two subscribes to one stream at the same time, and calls back into the module from every kind
// of callback, which may read but must not wait for what the module holds while it calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "vys/src/platform_module_morv/tests/loaded_module.h"

namespace irvos::platmod::testing {
namespace {

using irvos::testing::TrackerEmulator;
using namespace std::chrono_literals;

class ModuleCallers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(subject.library.loaded()) << subject.library.error();
        emulator = std::make_unique<TrackerEmulator>();
        std::string error;
        ASSERT_TRUE(emulator->start(&error)) << error;
    }
    // The module with `device_callback` in place of the engine's own (which it should call on).
    void create(platmod_device_callback_t device_callback, void* context) {
        ASSERT_EQ(api().create(PLATMOD_MORV_PATH, device_callback, context, 1, engine().logging(), engine().clock(),
                               &subject.module),
                  PLATMOD_ERROR_NO_ERROR)
            << engine().all_lines();
        device = subject.device_of(emulator->itp_url());
        ASSERT_NE(device, nullptr) << engine().all_lines();
    }
    const PlatmodApi& api() const { return subject.api(); }
    Engine& engine() { return subject.engine; }

    irvos::testing::TempRunDir run_dir;
    std::unique_ptr<TrackerEmulator> emulator;
    ModuleUnderTest subject;
    platmod_device_t* device = nullptr;
};

// The three subscribe functions, each with a callback that counts what it got.
struct Counted {
    std::mutex mutex;
    size_t records = 0;
    void add() {
        std::lock_guard lock(mutex);
        ++records;
    }
    static void gaze(const platmod_gaze_point_t*, void* self) { static_cast<Counted*>(self)->add(); }
    static void presence(uint32_t, int64_t, void* self) { static_cast<Counted*>(self)->add(); }
    static void head_pose(const platmod_head_pose_t*, void* self) { static_cast<Counted*>(self)->add(); }
};

struct Stream {
    const char* name;
    std::function<platmod_error_t(const PlatmodApi&, platmod_device_t*, Counted*)> subscribe;
    std::function<platmod_error_t(const PlatmodApi&, platmod_device_t*)> unsubscribe;
};

const Stream kStreams[] = {
    {"gaze point", [](const PlatmodApi& api, platmod_device_t* d, Counted* c) { return api.gaze_point_subscribe(d, Counted::gaze, c); },
     [](const PlatmodApi& api, platmod_device_t* d) { return api.gaze_point_unsubscribe(d); }},
    {"user presence",
     [](const PlatmodApi& api, platmod_device_t* d, Counted* c) { return api.user_presence_subscribe(d, Counted::presence, c); },
     [](const PlatmodApi& api, platmod_device_t* d) { return api.user_presence_unsubscribe(d); }},
    {"head pose",
     [](const PlatmodApi& api, platmod_device_t* d, Counted* c) { return api.head_pose_subscribe(d, Counted::head_pose, c); },
     [](const PlatmodApi& api, platmod_device_t* d) { return api.head_pose_unsubscribe(d); }},
};

TEST_F(ModuleCallers, OfTwoSubscribesAtOnceOnlyOneStartsTheStream) {
    create(Engine::device_callback, &engine());
    for (const Stream& stream : kStreams) {
        SCOPED_TRACE(stream.name);
        // The tracker answers the first subscribe late, so the second comes while it waits.
        irvos::testing::OperationFault late;
        late.delay = 1500ms;
        late.times = 1;
        emulator->set_fault(1220, late);
        const uint64_t before = emulator->log().last_sequence();
        Counted first_records;
        Counted second_records;
        platmod_error_t first = PLATMOD_ERROR_INTERNAL;
        std::thread racing([&] { first = stream.subscribe(api(), device, &first_records); });
        ASSERT_TRUE(emulator->log().wait_for_request(1220, 30s, before).has_value());
        EXPECT_EQ(stream.subscribe(api(), device, &second_records), PLATMOD_ERROR_ALREADY_SUBSCRIBED);
        racing.join();
        EXPECT_EQ(first, PLATMOD_ERROR_NO_ERROR);
        size_t starts = 0;
        for (const irvos::testing::LogEntry& request : emulator->log().requests(1220)) starts += request.sequence > before;
        EXPECT_EQ(starts, 1u) << "the second subscribe started the stream again";
        EXPECT_EQ(stream.unsubscribe(api(), device), PLATMOD_ERROR_NO_ERROR);
        EXPECT_EQ(stream.unsubscribe(api(), device), PLATMOD_ERROR_NOT_SUBSCRIBED);
        std::lock_guard lock(second_records.mutex);
        EXPECT_EQ(second_records.records, 0u);
    }
}

// Calls into the module made from inside one of its callbacks, and what each must answer: the
// ones that take the module's locks or ask the tracker are refused, reading the display area and
// switching firmware uploads are not.
struct Reentry {
    const PlatmodApi* api = nullptr;
    platmod_t* module = nullptr;
    platmod_device_t* device = nullptr;

    std::mutex mutex;
    std::condition_variable done;
    bool armed = false;
    std::optional<std::vector<platmod_error_t>> answers;

    struct Call {
        const char* name;
        std::function<platmod_error_t(Reentry&)> call;
        platmod_error_t expected;
    };
    static const std::vector<Call>& calls() {
        static const platmod_display_area_t area{{-200, 300, 40}, {200, 300, 40}, {-200, 50, 10}};
        static const uint8_t blob[4] = {1, 2, 3, 4};
        static const std::vector<Call> list = {
            {"gaze_point_subscribe", [](Reentry& r) { return r.api->gaze_point_subscribe(r.device, Counted::gaze, nullptr); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"gaze_point_unsubscribe", [](Reentry& r) { return r.api->gaze_point_unsubscribe(r.device); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"user_presence_subscribe",
             [](Reentry& r) { return r.api->user_presence_subscribe(r.device, Counted::presence, nullptr); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"user_presence_unsubscribe", [](Reentry& r) { return r.api->user_presence_unsubscribe(r.device); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"head_pose_subscribe", [](Reentry& r) { return r.api->head_pose_subscribe(r.device, Counted::head_pose, nullptr); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"head_pose_unsubscribe", [](Reentry& r) { return r.api->head_pose_unsubscribe(r.device); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"set_display_area", [](Reentry& r) { return r.api->set_display_area(r.device, &area); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"calibration_apply", [](Reentry& r) { return r.api->calibration_apply(r.device, blob, sizeof blob); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"calibration_retrieve",
             [](Reentry& r) { return r.api->calibration_retrieve(r.device, [](const void*, size_t, void*) {}, nullptr); },
             PLATMOD_ERROR_NOT_AVAILABLE},
            {"destroy", [](Reentry& r) { return r.api->destroy(r.module); }, PLATMOD_ERROR_NOT_AVAILABLE},
            {"get_display_area",
             [](Reentry& r) {
                 platmod_display_area_t read{};
                 return r.api->get_display_area(r.device, &read);
             },
             PLATMOD_ERROR_NO_ERROR},
            {"set_fw_upgrade_allowed", [](Reentry& r) { return r.api->set_fw_upgrade_allowed(r.module, 1); },
             PLATMOD_ERROR_NO_ERROR},
            {"wearable_subscribe", [](Reentry& r) { return r.api->wearable_subscribe(r.device, nullptr, nullptr); },
             PLATMOD_ERROR_NOT_SUPPORTED},
        };
        return list;
    }

    void arm() {
        std::lock_guard lock(mutex);
        armed = true;
        answers.reset();
    }
    // Inside a callback: the first one after arm() makes every call.
    void call_back() {
        {
            std::lock_guard lock(mutex);
            if (!armed) return;
            armed = false;
        }
        std::vector<platmod_error_t> got;
        for (const Call& c : calls()) got.push_back(c.call(*this));
        std::lock_guard lock(mutex);
        answers = std::move(got);
        done.notify_all();
    }
    // The answers, once a callback made the calls; nothing when none did within 30 s (a call that
    // waits for what the callback's thread holds never returns).
    std::optional<std::vector<platmod_error_t>> wait() {
        std::unique_lock lock(mutex);
        done.wait_for(lock, 30s, [&] { return answers.has_value(); });
        return answers;
    }

    static void gaze(const platmod_gaze_point_t*, void* self) { static_cast<Reentry*>(self)->call_back(); }
    static void head_pose(const platmod_head_pose_t*, void* self) { static_cast<Reentry*>(self)->call_back(); }
    static void calibration(const void*, size_t, void* self) { static_cast<Reentry*>(self)->call_back(); }
};

// The engine's device callback, which on a CHANGED also calls back.
struct EngineWithReentry {
    Engine* engine;
    Reentry* reentry;
    static void device_callback(platmod_t* module, platmod_device_t* device, const platmod_device_change_t* change,
                                void* self) {
        auto* both = static_cast<EngineWithReentry*>(self);
        Engine::device_callback(module, device, change, both->engine);
        if (change->kind == PLATMOD_DEVICE_CHANGED) both->reentry->call_back();
    }
};

TEST_F(ModuleCallers, ACallbackThatCallsBackIsRefusedWhatWouldWaitForItself) {
    Reentry reentry;
    EngineWithReentry callbacks{&engine(), &reentry};
    create(EngineWithReentry::device_callback, &callbacks);
    reentry.api = &api();
    reentry.module = subject.module;
    reentry.device = device;

    struct Case {
        const char* callback;
        std::function<void()> trigger;  // makes the module call that callback
        std::function<void()> end;      // ends what the trigger started
    };
    const Case cases[] = {
        // On the processing thread, inside the tracker library's parsing and the callback lock.
        {"gaze point", [&] { ASSERT_EQ(api().gaze_point_subscribe(device, Reentry::gaze, &reentry), PLATMOD_ERROR_NO_ERROR); },
         [&] { EXPECT_EQ(api().gaze_point_unsubscribe(device), PLATMOD_ERROR_NO_ERROR); }},
        // On the head-pose thread, inside the callback lock.
        {"head pose", [&] { ASSERT_EQ(api().head_pose_subscribe(device, Reentry::head_pose, &reentry), PLATMOD_ERROR_NO_ERROR); },
         [&] { EXPECT_EQ(api().head_pose_unsubscribe(device), PLATMOD_ERROR_NO_ERROR); }},
        // A notification that changes readiness, on the processing thread inside the parsing.
        {"device change", [&] { emulator->notify(3220, 9); }, [&] { emulator->notify(3220, 0); }},
        // On the calling thread, inside the tracker call.
        {"calibration receiver",
         [&] { EXPECT_EQ(api().calibration_retrieve(device, Reentry::calibration, &reentry), PLATMOD_ERROR_NO_ERROR); },
         [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        reentry.arm();
        c.trigger();
        const std::optional<std::vector<platmod_error_t>> answers = reentry.wait();
        ASSERT_TRUE(answers.has_value()) << "a call from inside the callback never returned";
        const std::vector<Reentry::Call>& calls = Reentry::calls();
        ASSERT_EQ(answers->size(), calls.size());
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ((*answers)[i], calls[i].expected) << calls[i].name;
        c.end();
    }
    EXPECT_TRUE(engine().has_line(line("callback_scope.cpp", "error",
                                       "Called from inside a callback of the module: refused",
                                       "platmod_gaze_point_unsubscribe")))
        << engine().all_lines();
    // Outside the callbacks everything works on, and the module ends.
    platmod_display_area_t area{};
    EXPECT_EQ(api().get_display_area(device, &area), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(api().gaze_point_subscribe(device, Engine::gaze_point_callback, &engine()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_TRUE(engine().wait_until([&] { return engine().gaze_points() >= 3; }));
    subject.destroy();
}

}  // namespace
}  // namespace irvos::platmod::testing
