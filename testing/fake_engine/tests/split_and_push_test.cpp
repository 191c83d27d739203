// Frames cut into pieces, and messages pushed on subscription connections.
#include "testing/fake_engine/tests/fake_engine_fixture.h"

namespace irvos::testing::fake_engine_test {
namespace {

// The numbers are exact in binary floating point, so a value that passes through unchanged
// compares equal. Fields not set here keep the defaults of FakeHeadPose, which the tests below
// rely on for position z and the position validity.
FakeHeadPose pose(int64_t timestamp_us) {
    FakeHeadPose sample;
    sample.timestamp_us = timestamp_us;
    sample.position[0] = 12.5F;
    sample.rotation[2] = -0.25F;
    sample.rotation_validity[1] = 0;
    return sample;
}

TEST_F(FakeEngineTest, AHeldSplitAnswerStaysIncompleteUntilReleased) {
    start();
    auto raw = initialized_client("");
    // With `times` at 1 the fault covers a single answer. `hold` lets the first piece go out and
    // keeps the others back until release_held().
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_LIST_DEVICES, {.split = {.pieces = 3, .hold = true}, .times = 1});
    raw->send(2, vysp_request_list_devices);
    // Only the first piece came: the parser keeps it and waits for the rest.
    EXPECT_EQ(raw->commands().read_some(), VYSP_ERROR_NEED_MORE_DATA);
    EXPECT_FALSE(raw->commands().next(kQuiet));
    // Three pieces less the one already written leaves two, and release_held() returns that
    // number.
    EXPECT_EQ(engine_->release_held(), 2u);
    const std::optional<Received> answer = raw->commands().next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message.id, 2u);
    ASSERT_EQ(answer->devices.size(), 1u);
    EXPECT_STREQ(answer->devices[0].url, kDeviceUrl.c_str());
}

TEST_F(FakeEngineTest, AnAnswerWrittenByteByByteArrivesWhole) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    // The piece count is far above the number of bytes in the answer, so the cut comes down to
    // single bytes, written 1 ms apart. The client's parser has to gather them over many reads.
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, {.split = {.pieces = 1'000'000, .gap = 1ms}});
    const std::optional<Received> answer = raw->ask(2, vysp_request_headpose_start);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message.type, VYSP_OP_TYPE_RESPONSE_HEADPOSE_START);
    EXPECT_EQ(answer->message.id, 2u);
}

TEST_F(FakeEngineTest, APushedHeadPoseReachesTheSubscribersSubscriptionConnection) {
    start();
    auto subscriber = initialized_client(kDeviceUrl);
    auto bystander = initialized_client(kDeviceUrl);
    // Only this client starts head pose. The bystander is initialized too but asks for nothing, so
    // an ordinary push must pass it by.
    ASSERT_TRUE(subscriber->ask(2, vysp_request_headpose_start));
    // A subscriber is listed by the client id of its command connection, although the messages
    // arrive on its subscription connection.
    ASSERT_EQ(engine_->subscribers(FakeSubscription::kHeadPose),
              std::vector<int>{subscriber->commands().client_id()});

    // The return value counts the connections the push went to: one, with two clients connected.
    EXPECT_EQ(engine_->push_head_pose(pose(1'000)), 1u);
    EXPECT_EQ(engine_->push_head_pose(pose(2'000)), 1u);
    const std::optional<Received> first = subscriber->subscriptions().next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message.type, VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE);
    EXPECT_EQ(first->message.id, 1u);  // the connection's first message
    const vysp_head_pose_data_t& sent = first->message.payload.head_pose;
    EXPECT_EQ(sent.timestamp_us, 1'000);
    EXPECT_FLOAT_EQ(sent.position_x, 12.5F);
    // pose() leaves z alone, so 600 is the default of FakeHeadPose. Index 0, 1 and 2 of the
    // sample's arrays become x, y and z in the message.
    EXPECT_FLOAT_EQ(sent.position_z, 600.0F);
    EXPECT_FLOAT_EQ(sent.rotation_z, -0.25F);
    EXPECT_EQ(sent.position_validity, 1u);
    // This is the entry pose() cleared at index 1, which shows that validity is carried per axis.
    EXPECT_EQ(sent.rotation_validity_y, 0u);
    const std::optional<Received> second = subscriber->subscriptions().next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message.id, 2u);
    EXPECT_EQ(second->message.payload.head_pose.timestamp_us, 2'000);
    // This has to come before the push to every connection below, which does give the bystander a
    // message.
    EXPECT_FALSE(bystander->subscriptions().next(kQuiet));

    // On request, to every subscription connection, each numbering its own messages.
    EXPECT_EQ(engine_->push_head_pose(pose(3'000), {.to_every_subscription_connection = true}), 2u);
    const std::optional<Received> to_bystander = bystander->subscriptions().next();
    ASSERT_TRUE(to_bystander);
    // The same pose is message 1 here and message 3 for the subscriber, which had two before it.
    EXPECT_EQ(to_bystander->message.id, 1u);
    const std::optional<Received> third = subscriber->subscriptions().next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->message.id, 3u);
}

TEST_F(FakeEngineTest, DeviceListChangesGoToListeningClientsNumberedWithTheirOtherMessages) {
    start();
    auto listener = initialized_client("");
    ASSERT_TRUE(listener->ask(2, vysp_request_device_list_changes_start));
    // The listener never started head pose, so the push has to be forced onto its connection. It
    // takes id 1 there, which lets the test see that the list change continues the same numbering
    // with 2.
    ASSERT_EQ(engine_->push_head_pose(pose(1), {.to_every_subscription_connection = true}), 1u);
    const FakeDeviceListChange change{5'000, "irvos-itp://IRVOS-MRV40-000000002", VYSP_LIST_CHANGE_REMOVED, 6};
    EXPECT_EQ(engine_->push_device_list_change(change), 1u);
    // Takes the forced head pose off the connection, so that the next message is the list change.
    ASSERT_TRUE(listener->subscriptions().next());
    const std::optional<Received> message = listener->subscriptions().next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message.type, VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE);
    EXPECT_EQ(message->message.id, 2u);
    const vysp_device_list_change_data_t& sent = message->message.payload.device_list_change;
    EXPECT_EQ(sent.timestamp_us, 5'000);
    EXPECT_STREQ(sent.url, change.url.c_str());
    EXPECT_EQ(sent.change, VYSP_LIST_CHANGE_REMOVED);
    EXPECT_EQ(sent.readiness, 6u);
    // Nobody listens to head pose: a push reaches no one.
    EXPECT_EQ(engine_->push_head_pose(pose(2)), 0u);
}

TEST_F(FakeEngineTest, AHeldSplitPushCompletesOnRelease) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    ASSERT_TRUE(raw->ask(2, vysp_request_headpose_start));
    // The push counts as delivered to one connection even though half of its frame is still held
    // back.
    ASSERT_EQ(engine_->push_head_pose(pose(7), {.split = {.pieces = 2, .hold = true}}), 1u);
    EXPECT_EQ(raw->subscriptions().read_some(), VYSP_ERROR_NEED_MORE_DATA);
    // Two pieces less the one already sent.
    EXPECT_EQ(engine_->release_held(), 1u);
    const std::optional<Received> message = raw->subscriptions().next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message.payload.head_pose.timestamp_us, 7);
}

}  // namespace
}  // namespace irvos::testing::fake_engine_test
