// Connections: refused modes, the engine forgetting both connections of a client, and the
// knobs that drop connections and stop or restart the listener.
#include <stdlib.h>

#include <filesystem>

#include "testing/fake_engine/tests/fake_engine_fixture.h"

namespace irvos::testing::fake_engine_test {
namespace {

// Opens, refuses and breaks connections, then checks both what the client sees and what the
// engine's log and counters hold. The first test makes its own engine because the fixture's start
// asserts success. The others start the fixture's engine first. A raw client holds two
// connections, so one client counts as two.
TEST_F(FakeEngineTest, StartSaysWhyWhenTheSocketCannotBeMade) {
    const std::string missing = (run_dir_ / "missing").string();
    ::setenv("IRVOS_RUN_DIR", missing.c_str(), 1);
    FakeEngine engine;
    std::string error;
    EXPECT_FALSE(engine.start(&error));
    EXPECT_EQ(error, "cannot listen on " + missing + "/veyraservices");
    EXPECT_FALSE(engine.listening());
    // Pushing on an engine that never listened is allowed and reaches no connection.
    EXPECT_EQ(engine.push_head_pose({}, {.to_every_subscription_connection = true}), 0u);
}

TEST_F(FakeEngineTest, AConnectionOfAnotherModeIsRefused) {
    start();
    RawConnection other;
    // The service handshake answers the client id before the engine refuses the mode.
    ASSERT_EQ(other.connect(20001), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_TRUE(other.closed());
    const std::optional<ClientEvent> refused = engine_->log().wait_for(
        [](const ClientEvent& e) { return e.kind == ClientEventKind::kRefused; }, kPatience);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->mode, 20001);
    EXPECT_EQ(engine_->connection_count(), 0u);
}

TEST_F(FakeEngineTest, WhenOneConnectionOfAClientGoesTheEngineForgetsBoth) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    ASSERT_TRUE(raw->ask(2, vysp_request_headpose_start));
    // Read before the close, which destroys the transport that the id comes from.
    const int subscription = raw->subscriptions().client_id();
    raw->subscriptions().close();
    // The engine learns of the close in its own time, so the subscriber check has to wait for the
    // logged disconnect. Matching the id keeps another connection's event from ending the wait.
    ASSERT_TRUE(engine_->log().wait_for(
        [&](const ClientEvent& e) { return e.kind == ClientEventKind::kDisconnected && e.client == subscription; },
        kPatience));
    EXPECT_TRUE(engine_->subscribers(FakeSubscription::kHeadPose).empty());
    raw->send(3, vysp_request_headpose_stop);
    EXPECT_FALSE(raw->commands().next(kQuiet));
}

TEST_F(FakeEngineTest, DroppedConnectionsCloseAndNewClientsAreServed) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    engine_->drop_connections();
    EXPECT_TRUE(raw->commands().closed());
    EXPECT_TRUE(raw->subscriptions().closed());
    EXPECT_EQ(engine_->connection_count(), 0u);
    // The log outlives the dropped connections: the first client's initialize is still in it.
    EXPECT_EQ(engine_->log().requests(VYSP_OP_TYPE_REQUEST_INITIALIZE).size(), 1u);
    auto again = initialized_client(kDeviceUrl);
    EXPECT_EQ(engine_->connection_count(), 2u);
}

TEST_F(FakeEngineTest, AStoppedListenerRefusesUntilItListensAgain) {
    start();
    auto first = initialized_client("");
    auto second = initialized_client("");
    engine_->stop_listening();
    EXPECT_FALSE(engine_->listening());
    EXPECT_FALSE(std::filesystem::exists(engine_->socket_path()));
    EXPECT_TRUE(first->commands().closed());
    EXPECT_TRUE(second->subscriptions().closed());
    RawConnection refused;
    // Connection failures are retried inside connect, so this result means that five attempts in a
    // row were refused.
    EXPECT_EQ(refused.connect(TRANSPORT_MODE_SERVICE_COMMANDS), TRANSPORT_ERROR_CONNECTION_FAILED);

    ASSERT_TRUE(engine_->start_listening());
    auto back = initialized_client(kDeviceUrl);
    EXPECT_EQ(back->commands().client_id(), 0);  // a new listener numbers from 0 again
    EXPECT_EQ(back->subscriptions().client_id(), 1);
}

}  // namespace
}  // namespace irvos::testing::fake_engine_test
