// The module inside the real engine program: a client's head-pose subscription outlives a short
// drop of the tracker's connection, which the engine never hears of (the module reconnects the
// tracker by itself and reports no removal, so the engine does not subscribe again).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine_app/tests/engine_stack.h"
#include "testing/engine_client/engine_client.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::platmod::testing {
namespace {

using irvos::engine::testing::EngineStack;
using irvos::engine::testing::system_now_us;
using irvos::testing::EngineClient;
using irvos::testing::EngineMessage;
using namespace std::chrono_literals;

// The next head-pose record on the client's subscription connection stamped after `after_us`.
std::optional<EngineMessage> head_pose_after(EngineClient& client, int64_t after_us) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !client.subscriptions().closed()) {
        std::optional<EngineMessage> message = client.next_data(1s);
        if (message.has_value() && message->type == VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE &&
            message->head_pose.timestamp_us > after_us) {
            return message;
        }
    }
    return std::nullopt;
}

TEST(ModuleInTheEngine, HeadPoseGoesOnAfterTheTrackersConnectionDrops) {
    EngineStack stack;  // the engine with the signed module, in a run folder of its own
    // A tracker on its own socket in that folder, whose connections the test can drop.
    irvos::testing::TrackerEmulatorConfig config;
    config.serial = "MRV40-000000077";
    irvos::testing::TrackerEmulator tracker(config);
    std::string error;
    ASSERT_TRUE(tracker.start(&error)) << error;
    ASSERT_TRUE(stack.start_engine(&error)) << error;

    // The engine knows the tracker once its module has reported it.
    EngineClient lister;
    ASSERT_TRUE(lister.connect());
    ASSERT_TRUE(lister.initialize("").has_value());
    ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until(
        [&] {
            const std::optional<EngineMessage> listed = lister.list_devices();
            return listed.has_value() && listed->devices.size() == 1 && tracker.itp_url() == listed->devices[0].url;
        },
        30'000))
        << stack.lines();
    EngineClient client;
    ASSERT_TRUE(client.connect());
    const std::optional<EngineMessage> initialized = client.initialize(tracker.itp_url());
    ASSERT_TRUE(initialized.has_value() && initialized->op_error == VYSP_OP_ERROR_NO_ERROR) << stack.lines();
    const std::optional<EngineMessage> started = client.start_head_pose();
    ASSERT_TRUE(started.has_value() && started->op_error == VYSP_OP_ERROR_NO_ERROR) << stack.lines();
    ASSERT_TRUE(head_pose_after(client, 0).has_value()) << stack.lines();

    const uint64_t before_drop = tracker.log().last_sequence();
    tracker.unplug();
    // The module connects again (the tracker is asked for its protocol version once more) ...
    ASSERT_TRUE(tracker.log().wait_for_request(1000, 30s, before_drop).has_value()) << stack.lines();
    const int64_t reconnected = system_now_us();
    // ... and the client gets head pose from images taken since.
    EXPECT_TRUE(head_pose_after(client, reconnected).has_value()) << stack.lines();
}

}  // namespace
}  // namespace irvos::platmod::testing
