// The module inside the real engine program: a client's head-pose subscription outlives a short
// drop of the tracker's connection, which the engine never hears of (the module reconnects the
// tracker by itself and reports no removal, so the engine does not subscribe again); streams
// that a client stops while the tracker is away can be started by the next client; streams that
// a client starts while the tracker is away reach it once the tracker is back, and end when it
// goes.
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

// The next message of `type` on the client's subscription connection that `wanted` accepts.
template <typename Wanted>
std::optional<EngineMessage> next_of(EngineClient& client, vysp_op_type_t type, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !client.subscriptions().closed()) {
        std::optional<EngineMessage> message = client.next_data(1s);
        if (message.has_value() && message->type == type && wanted(*message)) return message;
    }
    return std::nullopt;
}

// The next head-pose record on the client's subscription connection stamped after `after_us`.
std::optional<EngineMessage> head_pose_after(EngineClient& client, int64_t after_us) {
    return next_of(client, VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE,
                   [after_us](const EngineMessage& m) { return m.head_pose.timestamp_us > after_us; });
}

std::optional<EngineMessage> gaze_after(EngineClient& client, int64_t after_us) {
    return next_of(client, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT,
                   [after_us](const EngineMessage& m) { return m.gaze.timestamp_us > after_us; });
}

std::optional<EngineMessage> presence_after(EngineClient& client, int64_t after_us) {
    return next_of(client, VYSP_OP_TYPE_SUBSCRIPTION_USER_PRESENCE,
                   [after_us](const EngineMessage& m) { return m.presence.timestamp_us > after_us; });
}

bool answered_ok(const std::optional<EngineMessage>& answer) {
    return answer.has_value() && answer->op_error == VYSP_OP_ERROR_NO_ERROR;
}

// Waits until the engine lists `url`.
bool listed(EngineClient& lister, const std::string& url) {
    return irvos::testing::UsbTrackerSim::wait_until(
        [&] {
            const std::optional<EngineMessage> list = lister.list_devices();
            return list.has_value() && list->devices.size() == 1 && url == list->devices[0].url;
        },
        30'000);
}

// The engine with a tracker it lists, a client that hears of device-list changes, and an outage
// of the tracker's connections.
class TrackerAway : public ::testing::Test {
protected:
    void start(const char* serial) {
        irvos::testing::TrackerEmulatorConfig config;
        config.serial = serial;
        tracker_.emplace(config);
        std::string error;
        ASSERT_TRUE(tracker_->start(&error)) << error;
        ASSERT_TRUE(stack_.start_engine(&error)) << error;
        url_ = tracker_->itp_url();
        ASSERT_TRUE(lister_.connect());
        ASSERT_TRUE(lister_.initialize("").has_value());
        ASSERT_TRUE(listed(lister_, url_)) << stack_.lines();
        ASSERT_TRUE(answered_ok(lister_.start_device_list_changes())) << stack_.lines();
    }
    // The tracker refuses connections and drops the one the module has, until the module says so.
    void go_away() {
        const size_t seen = stack_.line_list().size();
        tracker_->refuse_connections();
        tracker_->unplug();
        ASSERT_TRUE(stack_.wait_for_line("Failed to reconnect to device " + url_ + " (", EngineStack::Match::kContains,
                                         30s, seen))
            << stack_.lines();
    }
    // The tracker serves again until the engine reports it changed; `back_us_` is the time then.
    void come_back() {
        tracker_->come_back();
        ASSERT_TRUE(next_of(lister_, VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE, [&](const EngineMessage& m) {
                        return url_ == m.change.url && m.change.change == VYSP_LIST_CHANGE_CHANGED;
                    }).has_value())
            << stack_.lines();
        back_us_ = system_now_us();
    }

    EngineStack stack_;
    std::optional<irvos::testing::TrackerEmulator> tracker_;
    std::string url_;
    EngineClient lister_;
    int64_t back_us_ = 0;
};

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
    ASSERT_TRUE(listed(lister, tracker.itp_url())) << stack.lines();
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

// Client A stops its head pose and gaze while the tracker refuses connections; once the tracker
// is back, the tracker streams for nobody, and client B starts both streams and gets them.
TEST_F(TrackerAway, StreamsStoppedWhileTheTrackerIsAwayCanBeStartedByTheNextClient) {
    ASSERT_NO_FATAL_FAILURE(start("MRV40-000000078"));
    EngineClient a;
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(answered_ok(a.initialize(url_))) << stack_.lines();
    ASSERT_TRUE(answered_ok(a.start_head_pose())) << stack_.lines();
    ASSERT_TRUE(answered_ok(a.start_gaze())) << stack_.lines();
    ASSERT_TRUE(head_pose_after(a, 0).has_value()) << stack_.lines();
    ASSERT_TRUE(gaze_after(a, 0).has_value()) << stack_.lines();

    ASSERT_NO_FATAL_FAILURE(go_away());
    EXPECT_TRUE(answered_ok(a.stop_head_pose())) << stack_.lines();
    EXPECT_TRUE(answered_ok(a.stop_gaze())) << stack_.lines();

    ASSERT_NO_FATAL_FAILURE(come_back());
    EXPECT_EQ(tracker_->subscribers(1280), 0u) << "gaze started again for nobody";
    EXPECT_EQ(tracker_->subscribers(1281), 0u) << "images started again for nobody";

    EngineClient b;
    ASSERT_TRUE(b.connect());
    ASSERT_TRUE(answered_ok(b.initialize(url_))) << stack_.lines();
    EXPECT_TRUE(answered_ok(b.start_head_pose())) << stack_.lines();
    EXPECT_TRUE(answered_ok(b.start_gaze())) << stack_.lines();
    EXPECT_TRUE(head_pose_after(b, back_us_).has_value()) << stack_.lines();
    EXPECT_TRUE(gaze_after(b, back_us_).has_value()) << stack_.lines();
    EXPECT_TRUE(answered_ok(b.stop_gaze())) << stack_.lines();
    EXPECT_TRUE(answered_ok(b.stop_head_pose())) << stack_.lines();
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until(
        [&] { return tracker_->subscribers(1280) == 0 && tracker_->subscribers(1281) == 0; }, 10'000))
        << stack_.lines();
}

bool refused(const std::optional<EngineMessage>& answer) {
    return answer.has_value() && answer->op_error == VYSP_OP_ERROR_OPERATION_FAILED;
}

bool not_subscribed(const std::optional<EngineMessage>& answer) {
    return answer.has_value() && answer->op_error == VYSP_OP_ERROR_NOT_SUBSCRIBED;
}

// A client starts gaze, presence and head pose while the tracker refuses connections: the engine
// answers that they did not start (the module has no connection to start them on), keeps their
// subscribers and serves them once the tracker is back, each sample once, also after a second
// start of gaze. The stops answer that nothing had started, and end the streams at the tracker.
TEST_F(TrackerAway, StreamsStartedWhileTheTrackerIsAwayReachTheClientOnceItIsBack) {
    ASSERT_NO_FATAL_FAILURE(start("MRV40-000000079"));
    EngineClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(answered_ok(client.initialize(url_))) << stack_.lines();

    ASSERT_NO_FATAL_FAILURE(go_away());
    EXPECT_TRUE(refused(client.start_gaze())) << stack_.lines();
    EXPECT_TRUE(refused(client.start_user_presence())) << stack_.lines();
    EXPECT_TRUE(refused(client.start_head_pose())) << stack_.lines();
    EXPECT_TRUE(refused(client.start_gaze())) << stack_.lines();  // still waiting for the tracker

    ASSERT_NO_FATAL_FAILURE(come_back());
    EXPECT_TRUE(head_pose_after(client, back_us_).has_value()) << stack_.lines();
    EXPECT_TRUE(presence_after(client, back_us_).has_value()) << stack_.lines();
    std::optional<EngineMessage> gaze = gaze_after(client, back_us_);
    ASSERT_TRUE(gaze.has_value()) << stack_.lines();
    for (int i = 0; i < 30 && gaze.has_value(); ++i) {
        std::optional<EngineMessage> next = gaze_after(client, 0);
        ASSERT_TRUE(next.has_value()) << stack_.lines();
        // A sample handed to two subscribers of the client would come twice in a row.
        EXPECT_NE(next->gaze.timestamp_us, gaze->gaze.timestamp_us) << "a gaze sample came twice";
        gaze = next;
    }

    EXPECT_TRUE(not_subscribed(client.stop_gaze())) << stack_.lines();
    EXPECT_TRUE(not_subscribed(client.stop_user_presence())) << stack_.lines();
    EXPECT_TRUE(not_subscribed(client.stop_head_pose())) << stack_.lines();
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until(
        [&] {
            return tracker_->subscribers(1280) == 0 && tracker_->subscribers(1284) == 0 &&
                   tracker_->subscribers(1281) == 0;
        },
        10'000))
        << stack_.lines();
}

// Gaze and presence that a client started while the tracker refused connections end at the
// tracker when the client goes, whether it goes while the tracker is away or once it is back and
// the client has had them: no stream runs on for nobody.
TEST_F(TrackerAway, StreamsAClientStartedWhileTheTrackerWasAwayEndWhenTheClientGoes) {
    ASSERT_NO_FATAL_FAILURE(start("MRV40-000000080"));
    for (const bool goes_while_away : {true, false}) {
        SCOPED_TRACE(goes_while_away ? "the client goes while the tracker is away" : "the client goes once it is back");
        const size_t seen = stack_.line_list().size();
        std::optional<EngineClient> client(std::in_place);
        ASSERT_TRUE(client->connect());
        ASSERT_TRUE(answered_ok(client->initialize(url_))) << stack_.lines();
        ASSERT_NO_FATAL_FAILURE(go_away());
        EXPECT_TRUE(refused(client->start_gaze())) << stack_.lines();
        EXPECT_TRUE(refused(client->start_user_presence())) << stack_.lines();
        if (goes_while_away) {
            client.reset();
            // Its subscribers are taken out before the tracker is back: the module is told of
            // the stops (it had not started the streams).
            stack_.wait_for_line("Client is not subscribed to user_presence", EngineStack::Match::kContains, 10s,
                                 seen);
        }
        ASSERT_NO_FATAL_FAILURE(come_back());
        if (client.has_value()) {
            EXPECT_TRUE(gaze_after(*client, back_us_).has_value()) << stack_.lines();
            EXPECT_TRUE(presence_after(*client, back_us_).has_value()) << stack_.lines();
            EXPECT_EQ(tracker_->subscribers(1280), 1u);
            client.reset();
        }
        EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until(
            [&] { return tracker_->subscribers(1280) == 0 && tracker_->subscribers(1284) == 0; }, 10'000))
            << "streams run on for nobody\n"
            << stack_.lines();
    }
}

}  // namespace
}  // namespace irvos::platmod::testing
