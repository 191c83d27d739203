// The client runtime against the engine's service core over the real service socket: a device on
// the tracker emulator opens its engine link as the research SDK's build does, learns the
// engine's features, reports its gaze subscription through the link and takes head pose from
// the engine; an engine handle lists the devices and follows their changes.
#include <unistd.h>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"
#include "src/core/engine.h"
#include "src/core/tests/services_connect.h"
#include "vys/src/service/tests/engine_core_server.h"

namespace irvos::vys::testing {
namespace {

// Gathers head poses for a test. keep() appends and count() reads under the same mutex, so the
// count may be polled while a callback is adding. The subscription is handed a bare pointer to the
// object, which therefore has to live until the unsubscribe.
struct HeadPoses {
    std::mutex mutex;
    std::vector<irvos_head_pose_t> poses;
    size_t count() {
        std::lock_guard lock(mutex);
        return poses.size();
    }
    // Static because the subscribe call takes a plain function and a user pointer; self is the
    // HeadPoses passed there. The pose is copied, so nothing points into the caller's memory
    // afterwards.
    static void keep(const irvos_head_pose_t* pose, void* self) {
        auto* h = static_cast<HeadPoses*>(self);
        std::lock_guard lock(h->mutex);
        h->poses.push_back(*pose);
    }
};

// Runs both ends in one process: the inherited emulator and device are the client, engine_ is the
// service they link to.
class ClientRuntimeAgainstEngineCore : public irvos::testing::EmulatedDevice {
protected:
    void SetUp() override {
        // Set before start(), which takes the handler table from handlers(). The feature test
        // below expects display information to be offered to the device's link.
        engine_.handlers().display_info = true;
        std::string error;
        ASSERT_TRUE(engine_.start(64, &error)) << error;
    }
    void TearDown() override {
        // The device goes while the engine still serves. engine_ is a member, so it is destroyed
        // after TearDown has returned.
        destroy_device();  // closes the link too
        EmulatedDevice::TearDown();
    }
    // The device on the emulator, known to the engine's module, with its link open.
    void open_link() {
        // The order matters: add_device needs the URL of the created device, and the engine must
        // know that URL before the link is opened, since it fails an initialize for a device it
        // does not have.
        start_emulator();
        ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
        ASSERT_TRUE(engine_.add_device(device_->url)) << engine_.log().all();
        ASSERT_EQ(irvos::testing::init_with_retries(api_, &device_->services, device_->url), SERVICES_ERROR_NO_ERROR)
            << log_.all() << engine_.log().all();
        // The link was initialised directly on the device's services member, so the flag is set
        // here by hand, after that initialisation has succeeded.
        device_->service_link_in_use = 1;
    }
    // Client and server share this process, so the pid that the engine reports for the client is
    // the test's own.
    std::string pid() const { return std::to_string(getpid()); }

    EngineCoreServer engine_;
};

// A link opened for a device is offered that device's features. The device-list features and the
// firmware permission belong to a link without a device and have to stay off.
TEST_F(ClientRuntimeAgainstEngineCore, TheLinkLearnsTheFeaturesTheEngineOffersForTheDevice) {
    open_link();
    const services_context_t* link = &device_->services;
    EXPECT_TRUE(services_supports_feature(link, SERVICES_FEATURE_HEAD_POSE));
    EXPECT_TRUE(services_supports_feature(link, SERVICES_FEATURE_DISPLAY_INFO));
    EXPECT_TRUE(services_supports_feature(link, SERVICES_FEATURE_STREAM_STATUS));
    EXPECT_FALSE(services_supports_feature(link, SERVICES_FEATURE_LIST_DEVICES));
    EXPECT_FALSE(services_supports_feature(link, SERVICES_FEATURE_DEVICE_LIST_CHANGES));
    EXPECT_FALSE(services_supports_feature(link, SERVICES_FEATURE_FW_UPGRADE_ALLOWED));
    irvos_supported_t supported = 0;
    ASSERT_EQ(irvos_stream_supported(device_, IRVOS_STREAM_HEAD_POSE, &supported), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(supported, 1);
    // The whole list is compared, so a second entry for the subscription connection would fail
    // here. on_connect hands a pid to the core for the command connection alone.
    EXPECT_EQ(engine_.listener_calls().all(), std::vector<std::string>{"connect " + pid()});
}

// Checks that subscribing and unsubscribing gaze on the device each leave exactly one report with
// the engine's listeners, in that order and after the connect.
TEST_F(ClientRuntimeAgainstEngineCore, AGazeSubscriptionIsReportedToTheEngineThroughTheLink) {
    open_link();
    ASSERT_EQ(irvos::testing::subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR) << log_.all();
    // Waits for a real gaze point before unsubscribing, so the reports are checked for a stream
    // that has delivered.
    ASSERT_TRUE(irvos::testing::drive_until(
        device_, [this] { return recorded_.count(&irvos::testing::Recorded::gaze_points) >= 1; }))
        << log_.all();
    ASSERT_EQ(irvos_gaze_point_unsubscribe(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    // Gaze point is stream 1 of the protocol.
    EXPECT_EQ(engine_.listener_calls().all(),
              (std::vector<std::string>{"connect " + pid(), "subscribed " + pid() + " 1", "unsubscribed " + pid() + " 1"}));
}

TEST_F(ClientRuntimeAgainstEngineCore, HeadPoseFromTheModuleReachesTheDevicesCallback) {
    open_link();
    HeadPoses poses;
    ASSERT_EQ(irvos_head_pose_subscribe(device_, HeadPoses::keep, &poses), IRVOS_ERROR_NO_ERROR) << log_.all();
    // No wait is needed: the subscribe returns after the engine has answered the start, and by
    // then the module has the subscription.
    EXPECT_EQ(engine_.module().counts(device_->url, PLATMOD_STREAM_HEAD_POSE).subscribed, 1u);

    // The rotation validities differ between index 1 and index 2, so a shifted or merged copy of
    // the array shows in the checks below.
    const platmod_head_pose_t pose{5'000, 1, {10.0F, 20.0F, 600.0F}, {1, 1, 0}, {0.1F, 0.2F, 0.3F}};
    ASSERT_EQ(engine_.module().head_pose(device_->url, &pose), 1);
    // The pose travels from the module through the core and the socket server to the link, and it
    // reaches the callback while the device is being driven.
    ASSERT_TRUE(irvos::testing::drive_until(device_, [&] { return poses.count() >= 1; })) << log_.all();
    const irvos_head_pose_t delivered = poses.poses.front();
    EXPECT_EQ(delivered.position_validity, 1);
    // The module's time is moved onto the device's clock: with an offset of 200 the stamp 5000
    // would arrive as 5200.
    EXPECT_EQ(delivered.time_us, 5'000 + device_->clock_offset_us);
    EXPECT_EQ(delivered.rotation_validity[1], 1);
    EXPECT_EQ(delivered.rotation_validity[2], 0);

    ASSERT_EQ(irvos_head_pose_unsubscribe(device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(engine_.module().counts(device_->url, PLATMOD_STREAM_HEAD_POSE).subscribed, 0u);
}

// Needs no lock: the test reads the vector as soon as the list call has returned, without waiting
// for anything further.
struct Listed {
    std::vector<irvos_enumerated_device_t> devices;
    static void keep(const irvos_enumerated_device_t* device, void* self) {
        static_cast<Listed*>(self)->devices.push_back(*device);
    }
};

// Keeps the URL as its own string together with the kind of change; the other two values of the
// callback are dropped. The order of the entries is what the test compares.
struct Changes {
    std::vector<std::pair<std::string, unsigned>> changes;  // url, change
    static void keep(const char* url, unsigned change, unsigned, int64_t, void* self) {
        static_cast<Changes*>(self)->changes.emplace_back(url, change);
    }
};

TEST_F(ClientRuntimeAgainstEngineCore, AnEngineHandleListsTheDevicesAndFollowsTheirChanges) {
    const std::string url = "irvos-itp://IRVOS-MRV40-000000007";
    ASSERT_TRUE(engine_.add_device(url));
    irvos_api_t* api = nullptr;
    ASSERT_EQ(irvos_api_create(&api, nullptr, nullptr), IRVOS_ERROR_NO_ERROR);
    irvos_engine_t* engine = nullptr;
    // Tries up to five times and ignores the returned error: a non-null engine is the sign of
    // success, and it ends the loop.
    for (int attempt = 0; attempt < 5 && engine == nullptr; ++attempt) engine_create(api, &engine);
    ASSERT_NE(engine, nullptr) << engine_.log().all();
    EXPECT_TRUE(services_supports_feature(&engine->services, SERVICES_FEATURE_LIST_DEVICES));
    EXPECT_TRUE(services_supports_feature(&engine->services, SERVICES_FEATURE_DEVICE_LIST_CHANGES));
    // The mirror image of the device's link: a handle without a device gets the listing features
    // and no head pose.
    EXPECT_FALSE(services_supports_feature(&engine->services, SERVICES_FEATURE_HEAD_POSE));

    Listed listed;
    ASSERT_EQ(services_list_devices(&engine->services, Listed::keep, &listed), SERVICES_ERROR_NO_ERROR);
    ASSERT_EQ(listed.devices.size(), 1u);
    EXPECT_STREQ(listed.devices[0].url, url.c_str());
    // The serial comes from the information the fake module reports, not from the URL: the URL
    // ends in 000000007, the serial in 000000001.
    EXPECT_STREQ(listed.devices[0].serial_number, "MRV40-000000001");
    EXPECT_STREQ(listed.devices[0].model, "MRV40");
    EXPECT_EQ(listed.devices[0].readiness, 3u);

    Changes changes;
    // The callback is installed before the start, because the start itself brings a first change
    // for the device that is already connected.
    engine->device_list_change_callback = Changes::keep;
    engine->device_list_change_user_data = &changes;
    ASSERT_EQ(services_device_list_change_start(&engine->services), SERVICES_ERROR_NO_ERROR);
    // The start is told the connected device, then its removal follows.
    const auto delivered = [&](size_t count) {
        // Each try processes the waiting callbacks and then counts, so the changes are taken in
        // while the test waits.
        return eventually([&] {
            engine_process_callbacks(engine);
            return changes.changes.size() >= count;
        });
    };
    // The first change is awaited before the removal is reported, which fixes the order of the two
    // entries compared below.
    ASSERT_TRUE(delivered(1)) << engine_.log().all();
    const platmod_device_change_t removed = irvos::testing::FakeModuleControl::change(PLATMOD_DEVICE_REMOVED, url);
    engine_.module().report(&removed);
    ASSERT_TRUE(delivered(2)) << engine_.log().all();
    EXPECT_EQ(changes.changes[0], (std::pair<std::string, unsigned>{url, VYSP_LIST_CHANGE_ADDED}));
    EXPECT_EQ(changes.changes[1], (std::pair<std::string, unsigned>{url, VYSP_LIST_CHANGE_REMOVED}));
    // The handle was created from the API object, so it is destroyed first.
    engine_destroy(engine);
    irvos_api_destroy(api);
}

}  // namespace
}  // namespace irvos::vys::testing
