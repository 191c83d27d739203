// The initialize exchange: the features the engine offers for a device URL or for device
// listing, the link to the subscription connection, and the clients it refuses.
#include <unistd.h>

#include "testing/fake_engine/tests/fake_engine_fixture.h"

namespace irvos::testing::fake_engine_test {
namespace {

// Runs the initialize exchange and checks the features, the op error and the log entries it
// leaves. A client first connects both of its sides, then names a device URL and a subscription
// connection in one request. When the engine refuses that request it answers with an error and no
// features, and then leaves the client's later requests unanswered. An overlong URL gets no answer
// at all.
TEST_F(FakeEngineTest, InitializeAnswersTheFeaturesForTheDeviceUrl) {
    FakeEngineConfig config;
    config.devices[0].gaze_point = false;
    config.fw_upgrade_settable = true;
    start(config);
    // The braces zero the features that are not set below. With 1, 2 and 9 set, the order 1, 2, 3,
    // 8, 9, 10, 11, 12 reads as {1, 1, 0, 0, 1, 0, 0, 0}.
    vysp_features_t chosen{};
    chosen.feature_1 = 1;
    chosen.feature_2 = 1;
    chosen.feature_9 = 1;
    struct Case {
        const char* name;
        std::string url;
        std::optional<vysp_features_t> configured;
        std::vector<uint32_t> expected;  // features 1, 2, 3, 8, 9, 10, 11, 12
    };
    const std::vector<Case> cases{
        // Head pose, display information, stream-status reports, user presence (feature 4,
        // gaze point, is sent but not read).
        {"a connected device", kDeviceUrl, std::nullopt, {1, 1, 1, 0, 0, 0, 1, 0}},
        // Device listing, device-list changes, firmware-upgrade permission.
        {"no device", "", std::nullopt, {0, 0, 0, 1, 1, 1, 0, 0}},
        {"configured values", kDeviceUrl, chosen, {1, 1, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes the running engine, and must come before the initialize request that reads the
        // features. A case without configured values clears them again, so the engine works them
        // out from the URL.
        engine_->update_config([&](FakeEngineConfig& current) { current.features = c.configured; });
        auto raw = client();
        const std::optional<Received> answer = raw->initialize(7, c.url);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message.type, VYSP_OP_TYPE_RESPONSE_INITIALIZE);
        EXPECT_EQ(answer->message.id, 7u);
        EXPECT_EQ(answer->message.payload.response_initialize.op_error, VYSP_OP_ERROR_NO_ERROR);
        EXPECT_EQ(readable(answer->message.payload.response_initialize.features), c.expected);
    }
}

TEST_F(FakeEngineTest, InitializeFailsForAnUnknownDeviceOrSubscriptionConnection) {
    start();
    struct Case {
        const char* name;
        std::string url;
        std::optional<uint32_t> subscription_client_id;  // none: the client's own
    };
    const std::vector<Case> cases{
        {"unknown device", "irvos-itp://IRVOS-MRV40-999999999", std::nullopt},
        {"no such subscription connection", kDeviceUrl, 99u},
        {"the command connection's own id", kDeviceUrl, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = client();
        const uint32_t subscription = c.subscription_client_id.value_or(raw->subscriptions().client_id());
        // An empty optional does not equal 0, so this holds just for the case that names id 0 on
        // purpose. That case means something only if 0 really is the command connection.
        if (c.subscription_client_id == 0u) {
            ASSERT_EQ(raw->commands().client_id(), 0);  // the first connection in an empty table
        }
        const std::optional<Received> answer = raw->initialize(1, c.url, subscription);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message.payload.response_initialize.op_error, VYSP_OP_ERROR_OPERATION_FAILED);
        EXPECT_EQ(readable(answer->message.payload.response_initialize.features), std::vector<uint32_t>(8, 0));
        // The engine has forgotten the client: its requests go unanswered from now on.
        const uint64_t before = engine_->log().last_sequence();
        raw->send(2, vysp_request_list_devices);
        ASSERT_TRUE(engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_LIST_DEVICES, kPatience, before));
        EXPECT_FALSE(raw->commands().next(kQuiet));
        // Empties the connection table, so that the next client is numbered from 0 again.
        engine_->drop_connections();
    }
}

TEST_F(FakeEngineTest, AnOverlongDeviceUrlGetsNoAnswer) {
    start();
    auto raw = client();
    raw->send(1, [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
        // The temporary string lives until the builder returns, so its pointer holds for the whole
        // call. The 1 is the id of this client's subscription connection, the second one made,
        // which leaves the URL as the one thing wrong.
        return vysp_request_initialize(context, id, std::string(VYSP_URL_SIZE, 'u').c_str(), 1, send, user);
    });
    ASSERT_TRUE(engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_INITIALIZE, kPatience));
    EXPECT_FALSE(raw->commands().next(kQuiet));
}

TEST_F(FakeEngineTest, TheLogKeepsConnectionsAndTheInitializeFields) {
    start();
    auto raw = client();
    ASSERT_TRUE(raw->initialize(3, kDeviceUrl));
    const std::vector<ClientEvent> events = engine_->log().events();
    // Two connects and one request; the answer adds no event. The exact count is asserted because
    // the lines below index all three.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, ClientEventKind::kConnected);
    EXPECT_EQ(events[0].mode, TRANSPORT_MODE_SERVICE_COMMANDS);
    EXPECT_EQ(events[0].client, raw->commands().client_id());
    // The raw client runs inside the test process, so the engine sees this process as its peer.
    EXPECT_EQ(events[0].process_id, ::getpid());
    EXPECT_EQ(events[1].mode, TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS);
    EXPECT_EQ(events[1].client, raw->subscriptions().client_id());
    EXPECT_EQ(events[2].kind, ClientEventKind::kRequest);
    EXPECT_EQ(events[2].type, VYSP_OP_TYPE_REQUEST_INITIALIZE);
    EXPECT_EQ(events[2].transaction_id, 3u);
    EXPECT_EQ(events[2].url, kDeviceUrl);
    EXPECT_EQ(events[2].subscription_client_id, static_cast<uint32_t>(raw->subscriptions().client_id()));
}

}  // namespace
}  // namespace irvos::testing::fake_engine_test
