// The built module called from several threads at once: two subscribes to one stream at the same
// time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace irvos::platmod::testing
