// A device whose engine-service link is open, as the research SDK's build opens it when it
// creates a device (this build's devices never do): head pose from the engine reaches the
// device's head-pose callback through the ordinary wait-and-process loop, and the device
// reports its streams to the engine. Also the engine family's fixed answers.
#include <gtest/gtest.h>

#include "modules/discovery/tests/log_lines.h"
#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"
#include "src/core/engine.h"
#include "src/core/tests/services_connect.h"
#include "testing/fake_engine/fake_engine.h"

namespace irvos::testing {
namespace {

using namespace std::chrono_literals;

// Passed as the subscription's user data, so keep() can reach it from a plain function pointer.
// The mutex covers both the append and the size read, so the count can be polled while poses
// arrive.
struct HeadPoses {
    std::mutex mutex;
    std::vector<irvos_head_pose_t> poses;
    size_t count() {
        std::lock_guard lock(mutex);
        return poses.size();
    }
    // Copies the pose into the vector, so later checks don't depend on how long the callback's
    // pointer stays valid.
    static void keep(const irvos_head_pose_t* pose, void* self) {
        auto* h = static_cast<HeadPoses*>(self);
        std::lock_guard lock(h->mutex);
        h->poses.push_back(*pose);
    }
};

// Every log line, in order.
struct Lines {
    std::vector<std::string> lines;
    // The sink carries the address of this object, so a Lines must stay in place and outlive the
    // API context that logs through it.
    irvos_custom_log_t sink() {
        return {this, [](void* self, irvos_log_level_t, const char* text) {
                    static_cast<Lines*>(self)->lines.emplace_back(text);
                }};
    }
    const std::vector<std::string>& all() const { return lines; }
};

class EngineLink : public EmulatedDevice {
protected:
    // The device on the emulator, then its service link to the fake engine.
    void open_link() {
        // The order matters: the link is stored in the device's own services member and is opened
        // with the device's url, so the device must exist first, and the engine must be running
        // before the link is tried.
        start_emulator();
        ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
        engine_ = std::make_unique<FakeEngine>();
        std::string error;
        ASSERT_TRUE(engine_->start(&error)) << error;
        ASSERT_EQ(init_with_retries(api_, &device_->services, device_->url), SERVICES_ERROR_NO_ERROR) << log_.all();
        // Set by hand once the link is up; a failed assertion above returns before the device is
        // marked as using it.
        device_->service_link_in_use = 1;
    }
    void TearDown() override {
        // The device goes first, so its link closes while the engine still exists; then the
        // engine, then the emulator side in the base class.
        destroy_device();  // closes the link too
        engine_.reset();
        EmulatedDevice::TearDown();
    }

    std::unique_ptr<FakeEngine> engine_;
    // A fixture member rather than a local, so it is still alive when TearDown destroys a device
    // that may hold its address as user data.
    HeadPoses head_poses_;
};

TEST_F(EngineLink, HeadPoseFromTheEngineReachesTheDevicesCallback) {
    open_link();
    irvos_supported_t supported = 0;
    ASSERT_EQ(irvos_stream_supported(device_, IRVOS_STREAM_HEAD_POSE, &supported), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(supported, 1);
    ASSERT_EQ(irvos_head_pose_subscribe(device_, HeadPoses::keep, &head_poses_), IRVOS_ERROR_NO_ERROR) << log_.all();
    // Read without waiting, so the engine must already have registered the subscriber when the
    // subscribe call returns.
    EXPECT_EQ(engine_->subscribers(FakeSubscription::kHeadPose).size(), 1u);

    FakeHeadPose pose{.timestamp_us = 5'000, .position = {10.0F, 20.0F, 600.0F}};
    // Clears one rotation axis only. Axis 0 must arrive as valid and axis 2 as invalid, which
    // fails if the flags are merged into one or filled with a constant.
    pose.rotation_validity[2] = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(engine_->push_head_pose(pose), 1u);
    ASSERT_TRUE(drive_until(device_, [this] { return head_poses_.count() >= 3; })) << log_.all();
    const irvos_head_pose_t delivered = head_poses_.poses.front();
    EXPECT_EQ(delivered.position_validity, 1);
    EXPECT_EQ(delivered.rotation_validity[0], 1);
    EXPECT_EQ(delivered.rotation_validity[2], 0);
    // Engine time is moved to the device's time base by adding the clock offset: with an offset of
    // 200, the 5000 pushed here would arrive as 5200.
    EXPECT_EQ(delivered.time_us, 5'000 + device_->clock_offset_us);

    ASSERT_EQ(irvos_head_pose_unsubscribe(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_TRUE(engine_->subscribers(FakeSubscription::kHeadPose).empty());
}

TEST_F(EngineLink, StreamChangesAreReportedToTheEngine) {
    open_link();
    // The engine offers stream reports for a device in the flag the client reads for them.
    ASSERT_TRUE(services_supports_feature(&device_->services, SERVICES_FEATURE_STREAM_STATUS));
    // Taken before the subscription, so the wait below accepts only a report sent because of it
    // and not one left in the log from opening the link.
    const uint64_t before = engine_->log().last_sequence();
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    const auto report = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS, kEnginePatience,
                                                        before);
    ASSERT_TRUE(report.has_value());
    // The report names just the stream that changed: gaze point in the started list, and an empty
    // stopped list.
    EXPECT_EQ(report->started, std::vector<vysp_stream_t>{VYSP_STREAM_GAZE_POINT});
    EXPECT_TRUE(report->stopped.empty());
}

TEST_F(EngineLink, ADeviceReconnectRenewsTheLinkAndItsSubscriptions) {
    open_link();
    ASSERT_EQ(irvos_head_pose_subscribe(device_, HeadPoses::keep, &head_poses_), IRVOS_ERROR_NO_ERROR);
    engine_->drop_connections();
    // Taken after the first subscription, so that subscription's own start request can't be
    // mistaken for the resumed one.
    const uint64_t before = engine_->log().last_sequence();
    // The device reconnect renews the service link; a loaded machine may cut its handshake, so
    // try again until the engine sees the head pose resumed.
    std::optional<ClientEvent> resumed;
    // Stops as soon as a start request is seen. At worst it spends five waits of 2 s, so 10 s,
    // plus the reconnects themselves.
    for (int attempt = 0; attempt < 5 && !resumed; ++attempt) {
        ASSERT_EQ(irvos_device_reconnect(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
        resumed = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, 2s, before);
    }
    ASSERT_TRUE(resumed.has_value()) << log_.all();
    // The test never subscribes again and pushed no pose earlier, so a pose that reaches the
    // callback proves the old subscription was carried over to the new link.
    ASSERT_EQ(engine_->push_head_pose({.timestamp_us = 1}), 1u);
    EXPECT_TRUE(drive_until(device_, [this] { return head_poses_.count() >= 1; })) << log_.all();
}

TEST_F(EngineLink, DisplayInformationIsAskedOfTheEngineAndNeverKept) {
    open_link();
    // Zeroed first, so the last check shows that no size was filled in when the call failed.
    irvos_display_info_t info{};
    EXPECT_EQ(irvos_get_display_info(device_, &info), IRVOS_ERROR_NOT_AVAILABLE);
    // Seeing the request in the engine's log tells an answer given after asking from a fixed
    // refusal that never contacts the engine.
    EXPECT_TRUE(engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO, kEnginePatience).has_value());
    EXPECT_EQ(info.physical_size_mm_x, 0u);
}

TEST(EngineEntryPoints, AnswerTheirFixedErrors) {
    Lines lines;
    irvos_api_t* api = nullptr;
    const irvos_custom_log_t sink = lines.sink();
    ASSERT_EQ(irvos_api_create(&api, nullptr, &sink), IRVOS_ERROR_NO_ERROR);

    // A recognisable non-null value that is compared but not dereferenced. It shows that a failed
    // create leaves the caller's pointer as it was.
    irvos_engine_t* untouched = reinterpret_cast<irvos_engine_t*>(&lines);
    EXPECT_EQ(irvos_engine_create(nullptr, &untouched), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_engine_create(api, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_engine_create(api, &untouched), IRVOS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<irvos_engine_t*>(&lines));
    ASSERT_EQ(lines.all().size(), 2u);
    EXPECT_EQ(without_line_number(lines.all()[1]),
              R"(irvos_engine(N): error "IRVOS_ERROR_NOT_AVAILABLE" (00000004) in function "irvos_engine_create")");

    using Stub = irvos_error_t (*)(irvos_engine_t*);
    // The stubs share one signature, so a single loop can test them; each name is also the
    // function name expected in the log line.
    const std::pair<const char*, Stub> stubs[] = {
        {"irvos_engine_destroy", irvos_engine_destroy},
        {"irvos_engine_reconnect", irvos_engine_reconnect},
        {"irvos_engine_process_callbacks", irvos_engine_process_callbacks},
        {"irvos_engine_clear_callback_buffers", irvos_engine_clear_callback_buffers},
        {"irvos_enumerate_devices", irvos_enumerate_devices},
        {"irvos_device_list_change_subscribe", irvos_device_list_change_subscribe},
        {"irvos_device_list_change_unsubscribe", irvos_device_list_change_unsubscribe},
    };
    // A handle only as far as the stubs look at it: its API context.
    auto engine = std::make_unique<irvos_engine_t>();
    // The null-handle call can't log, since the context is reached through the handle; this
    // pointer is what lets the second call write its line. The destroy stub runs first and the
    // later ones reuse the handle, so it must not free it.
    engine->api = api;
    for (const auto& [name, stub] : stubs) {
        SCOPED_TRACE(name);
        const size_t before = lines.all().size();
        EXPECT_EQ(stub(nullptr), IRVOS_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(lines.all().size(), before);
        EXPECT_EQ(stub(engine.get()), IRVOS_ERROR_CONNECTION_FAILED);
        // Exactly one new line per refused call; the assertion also guards the back() below.
        ASSERT_EQ(lines.all().size(), before + 1);
        EXPECT_EQ(without_line_number(lines.all().back()),
                  std::string(R"(irvos_engine(N): error "IRVOS_ERROR_CONNECTION_FAILED" (00000005) in function ")") +
                      name + "\"");
    }
    irvos_api_destroy(api);
}

}  // namespace
}  // namespace irvos::testing
