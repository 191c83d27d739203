// The research build's fake engine and statistics: the thirteenth feature when the engine takes
// them, the answer 51 with the op error a test chooses, and an engine that does not know the
// message. Built against the research build only (research/CMakeLists.txt).
#include "testing/fake_engine/tests/fake_engine_fixture.h"

namespace irvos::testing::fake_engine_test {
namespace {

Request statistics(const char* key, const char* value) {
    return [=](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
        return vysp_request_send_statistics(context, id, key, value, send, user);
    };
}

TEST_F(FakeEngineTest, AnEngineTakingStatisticsAnnouncesAndAnswersThem) {
    FakeEngineConfig config;
    config.accepts_statistics = true;
    start(config);
    auto raw = client();
    const std::optional<Received> initialized = raw->initialize(1, kDeviceUrl);
    ASSERT_TRUE(initialized);
    EXPECT_EQ(initialized->message.payload.response_initialize.features.feature_13, 1u);

    const std::optional<Received> answer = raw->ask(2, statistics("sessions", "3"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message.type, VYSP_OP_TYPE_RESPONSE_SEND_STATISTICS);
    EXPECT_EQ(answer->message.id, 2u);
    EXPECT_EQ(answer->message.payload.result.op_error, VYSP_OP_ERROR_NO_ERROR);
    const auto sent = engine_->log().requests(VYSP_OP_TYPE_REQUEST_SEND_STATISTICS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].statistics_key, "sessions");
    EXPECT_EQ(sent[0].statistics_value, "3");

    engine_->set_fault(VYSP_OP_TYPE_REQUEST_SEND_STATISTICS, {.op_error = VYSP_OP_ERROR_OPERATION_FAILED, .times = 1});
    const std::optional<Received> refused = raw->ask(3, statistics("sessions", "4"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message.type, VYSP_OP_TYPE_RESPONSE_SEND_STATISTICS);
    EXPECT_EQ(refused->message.payload.result.op_error, VYSP_OP_ERROR_OPERATION_FAILED);
}

TEST_F(FakeEngineTest, AnEngineWithoutStatisticsDoesNotKnowTheMessage) {
    start();
    auto raw = client();
    const std::optional<Received> initialized = raw->initialize(1, kDeviceUrl);
    ASSERT_TRUE(initialized);
    EXPECT_EQ(initialized->message.payload.response_initialize.features.feature_13, 0u);

    const std::optional<Received> answer = raw->ask(2, statistics("sessions", "3"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message.type, VYSP_OP_TYPE_INVALID_OPERATION);
    EXPECT_EQ(answer->message.payload.result.op_error, VYSP_OP_ERROR_INVALID_OPERATION);
    // As for any type the engine does not know, it forgets the client.
    const uint64_t before = engine_->log().last_sequence();
    raw->send(3, vysp_request_get_display_info);
    ASSERT_TRUE(engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO, kPatience, before));
    EXPECT_FALSE(raw->commands().next(kQuiet));
}

}  // namespace
}  // namespace irvos::testing::fake_engine_test
