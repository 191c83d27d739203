// Stream forwarding: samples and device changes from the device manager reach the client's
// subscription connection, numbered per connection, with the protocol's values.
#include "vys/src/service/tests/service_fixture.h"

namespace irvos::vys::testing {
namespace {

// The source name that the expected log lines must carry.
constexpr const char* kForwarding = "stream_forwarding.cpp";

// Turns a builder that needs nothing beyond context, id, send function and user pointer into a
// Request, so that start() can take it. Requests with further arguments need their own lambda.
template <auto Builder>
Request plain() {
    return [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
        return Builder(context, id, send, user);
    };
}

class StreamForwarding : public ServiceCoreTest {
protected:
    // The base fixture comes first, then the core, then the device: the client is initialized on
    // kDevice, which must be known by then.
    void SetUp() override {
        ServiceCoreTest::SetUp();
        create();
        add_device(kDevice);
        client_ = ready_client(0, 1, kDevice);
    }
    // Each start uses request id 2. That does not disturb the numbering under test, since
    // responses go out on the command connection and stream() reads the subscription connection.
    void start(const Request& request) { ASSERT_EQ(ask(client_, 2, request)->op_error(), VYSP_OP_ERROR_NO_ERROR); }
    std::vector<Received> stream() const { return sent_.on(client_.subscription_connection()); }
    // Waits until n messages have arrived and returns the nth, counted from 1. On a timeout it
    // records a failure and returns an empty Received, so the caller's checks fail instead of
    // reading past the end. ASSERT cannot be used here because the function returns a value.
    Received nth(size_t n) {
        EXPECT_TRUE(sent_.wait_for(client_.subscription_connection(), n)) << log_.all();
        const std::vector<Received> all = stream();
        return all.size() >= n ? all[n - 1] : Received{};
    }

    Client client_{};
};

// Three streams are started one after another on one connection, and the ids run 1, 2, 3 across
// them: the counter belongs to the connection and not to the stream.
TEST_F(StreamForwarding, MessagesOfEveryKindAreNumberedOnePerMessageOnTheConnection) {
    start(plain<vysp_request_gaze_point_start>());
    const platmod_gaze_point_t point{123'456'789'012, 1, {0.25F, 0.75F}};
    ASSERT_EQ(fake_->gaze(kDevice.c_str(), &point), 1);
    const Received gaze = nth(1);
    EXPECT_EQ(gaze.type(), VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT);
    EXPECT_EQ(gaze.id(), 1u);
    EXPECT_EQ(gaze.message.payload.gaze_point.validity, 1u);
    EXPECT_EQ(gaze.message.payload.gaze_point.timestamp_us, 123'456'789'012);
    EXPECT_FLOAT_EQ(gaze.message.payload.gaze_point.x, 0.25F);
    EXPECT_FLOAT_EQ(gaze.message.payload.gaze_point.y, 0.75F);

    start(plain<vysp_request_device_list_changes_start>());
    // No change is reported here. Starting the stream announces the device that is already
    // present, and that message takes number 2.
    const Received added = nth(2);
    EXPECT_EQ(added.type(), VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE);
    EXPECT_EQ(added.id(), 2u);

    start(plain<vysp_request_user_presence_start>());
    ASSERT_EQ(fake_->presence(kDevice.c_str(), 2, 42), 1);
    const Received presence = nth(3);
    EXPECT_EQ(presence.type(), VYSP_OP_TYPE_SUBSCRIPTION_USER_PRESENCE);
    EXPECT_EQ(presence.id(), 3u);
    EXPECT_EQ(presence.message.payload.user_presence.status, 2u);
    EXPECT_EQ(presence.message.payload.user_presence.timestamp_us, 42);
}

TEST_F(StreamForwarding, HeadPoseCarriesEachValidity) {
    start(plain<vysp_request_headpose_start>());
    // The rotation validities are 1, 1, 0, so the checks on x and z fail if one validity is copied
    // to all the axes.
    const platmod_head_pose_t pose{9'000, 1, {10, 20, 600}, {1, 1, 0}, {0.1F, 0.2F, 0.3F}};
    ASSERT_EQ(fake_->head_pose(kDevice.c_str(), &pose), 1);
    const vysp_head_pose_data_t sent = nth(1).message.payload.head_pose;
    EXPECT_EQ(sent.timestamp_us, 9'000);
    EXPECT_EQ(sent.position_validity, 1u);
    EXPECT_FLOAT_EQ(sent.position_z, 600.0F);
    EXPECT_EQ(sent.rotation_validity_x, 1u);
    EXPECT_EQ(sent.rotation_validity_z, 0u);
    EXPECT_FLOAT_EQ(sent.rotation_y, 0.2F);
}

TEST_F(StreamForwarding, DeviceChangesArriveInTheProtocolsNumbering) {
    start(plain<vysp_request_device_list_changes_start>());
    // The announcement of the present device has to be counted first; the reported changes then
    // are messages 2 and 3.
    ASSERT_EQ(nth(1).message.payload.device_list_change.change, VYSP_LIST_CHANGE_ADDED);
    report(PLATMOD_DEVICE_CHANGED, kDevice, PLATMOD_DEVICE_READINESS_CALIBRATING);
    const Received changed = nth(2);
    EXPECT_EQ(changed.message.payload.device_list_change.change, VYSP_LIST_CHANGE_CHANGED);
    EXPECT_EQ(changed.message.payload.device_list_change.readiness, 4u);
    report(PLATMOD_DEVICE_REMOVED, kDevice);
    EXPECT_EQ(nth(3).message.payload.device_list_change.change, VYSP_LIST_CHANGE_REMOVED);
}

// Calls the receivers directly with the client's handle, as the device manager would, to pass
// values outside the known range. No stream has to be started for that.
TEST_F(StreamForwarding, OutOfRangeValuesAreSentFoldedAfterTheirLine) {
    const uint64_t handle = subscription_handle(client_);
    struct Case {
        const char* name;
        std::function<void()> deliver;
        std::string line;
        const char* level;
        std::function<void(const Received&)> check;
    };
    // Each unknown value is logged and still sent, replaced by a known one: readiness 9 becomes 7,
    // change kind 5 becomes CHANGED and presence 3 becomes 0.
    const Case cases[] = {
        {"readiness 9",
         [&] { vys_device_list_change_receiver(kDevice.c_str(), 5, DEVMGR_DEVICE_CHANGED, 9, core_, handle); },
         "Unknown device readiness type : 9", "error",
         [](const Received& r) { EXPECT_EQ(r.message.payload.device_list_change.readiness, 7u); }},
        {"kind 5", [&] { vys_device_list_change_receiver(kDevice.c_str(), 5, 5, 3, core_, handle); },
         "Unknown device list change type : 5", "error",
         [](const Received& r) { EXPECT_EQ(r.message.payload.device_list_change.change, VYSP_LIST_CHANGE_CHANGED); }},
        {"presence 3", [&] { vys_user_presence_receiver(3, 5, core_, handle); }, "Unknown user_presence : 3",
         "warning", [](const Received& r) { EXPECT_EQ(r.message.payload.user_presence.status, 0u); }},
    };
    // Runs on across the cases, since their messages pile up on the same connection: case one
    // reads message 1, case two message 2.
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.deliver();
        const Received received = nth(++count);
        c.check(received);
        // The case's name decides which receiver the line must name: one starting with "presence"
        // belongs to the presence receiver.
        EXPECT_TRUE(log_.has(line(kForwarding, c.level, c.line,
                                  std::string(c.name).find("presence") == 0 ? "vys_user_presence_receiver"
                                                                             : "vys_device_list_change_receiver")))
            << log_.all();
    }
}

TEST_F(StreamForwarding, AShortSendIsLoggedAndTheClientStays) {
    start(plain<vysp_request_gaze_point_start>());
    sent_.send_half(client_.subscription_connection());
    const platmod_gaze_point_t point{1, 1, {0.5F, 0.5F}};
    ASSERT_EQ(fake_->gaze(kDevice.c_str(), &point), 1);
    const Received first = nth(1);
    // The recorded frame is whole although only half was reported as sent. The halving is an
    // integer division: a frame of 41 bytes would give "Sent data size 20 is not equal to the size
    // 41".
    const std::string size = std::to_string(first.frame.size());
    const std::string half = std::to_string(first.frame.size() / 2);
    // The frame is recorded during the send, but the receiver logs its failure only after the send
    // has returned. Waiting for the frame is therefore not enough, and the log is polled.
    ASSERT_TRUE(eventually([&] {
        return log_.has(line(kForwarding, "warning", "forwarding_context error : VYS_ERROR_CLIENT_FAILED",
                             "vys_gaze_point_receiver"));
    })) << log_.all();
    EXPECT_TRUE(log_.has(line(kForwarding, "warning", "Sent data size " + half + " is not equal to the size " + size,
                              "forward_vysp_data_to_send_func")));
    // The next sample still arrives, with id 2: the short send used up number 1 and did not end
    // the client.
    ASSERT_EQ(fake_->gaze(kDevice.c_str(), &point), 1);
    EXPECT_EQ(nth(2).id(), 2u);
}

TEST_F(StreamForwarding, ASampleAfterTheCleanUpIsDroppedSilently) {
    start(plain<vysp_request_gaze_point_start>());
    // Taken while the client still exists, so that the calls below use a handle whose client is
    // gone, as a late sample would.
    const uint64_t handle = subscription_handle(client_);
    ASSERT_EQ(vys_on_disconnect(core_, client_.commands, client_.server), VYS_ERROR_NO_ERROR);
    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    // Drops the lines of the set-up and disconnect, so the final count covers the two receiver
    // calls alone.
    log_.clear();
    const devmgr_gaze_point_sample_t sample{1, true, 0.5F, 0.5F};
    vys_gaze_point_receiver(&sample, core_, handle);
    // Kind 9 and readiness 9 would each log a line if they were looked at. The empty log shows
    // that the client is looked up before the values are judged.
    vys_device_list_change_receiver(kDevice.c_str(), 1, 9, 9, core_, handle);
    EXPECT_EQ(stream().size(), 0u);
    EXPECT_EQ(log_.size(), 0u) << log_.all();
}

}  // namespace
}  // namespace irvos::vys::testing
