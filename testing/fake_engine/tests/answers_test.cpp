// Requests answered as the engine answers them, and the answer faults.
#include "testing/fake_engine/tests/fake_engine_fixture.h"

namespace irvos::testing::fake_engine_test {
namespace {

// Sends requests through a raw client and checks the id, type, op error and payload of what comes
// back, with and without a fault set on the fake engine. Each test calls start before it makes a
// client, because a client needs a listening engine to connect to. Where silence is expected, the
// test first waits for the request or the bad frame in the engine's log, so that a message still
// on its way is not taken for one left unanswered.
vysp_op_error_t op_error_of(const Received& answer) { return answer.message.payload.result.op_error; }

// One client serves all the cases, so a fault that outlived its case would spoil request 11 or the
// case after it. For request 10 the stale id is 10 - 1 = 9 and the wrong id is 65536 + 10 = 65546;
// the other cases keep 10.
TEST_F(FakeEngineTest, AnswerFaultsChangeTheIdOpErrorOrMessage) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    struct Case {
        const char* name;
        AnswerFault fault;
        uint32_t id;                // of the faulty answer to request 10
        vysp_op_type_t type;        // of the faulty answer
        vysp_op_error_t op_error;   // of the faulty answer
    };
    const std::vector<Case> cases{
        {"no fault", {}, 10, VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO, VYSP_OP_ERROR_NO_ERROR},
        {"stale id", {.transaction_id = AnswerIdFault::kStale}, 9, VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO,
         VYSP_OP_ERROR_NO_ERROR},
        {"wrong id", {.transaction_id = AnswerIdFault::kWrong}, 0x10000 + 10, VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO,
         VYSP_OP_ERROR_NO_ERROR},
        {"op error", {.op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND}, 10, VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO,
         VYSP_OP_ERROR_CLIENT_NOT_FOUND},
        {"invalid operation", {.invalid_operation = true}, 10, VYSP_OP_TYPE_INVALID_OPERATION,
         VYSP_OP_ERROR_INVALID_OPERATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table leaves `times` alone and its entries are const, so the limit of one answer is
        // put on a copy. Request 10 then spends the fault and request 11 is free of it.
        AnswerFault once = c.fault;
        once.times = 1;
        engine_->set_fault(VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO, once);
        const std::optional<Received> faulty = raw->ask(10, vysp_request_get_display_info);
        // Ends the test before the optional is dereferenced. It is empty when no whole message
        // came within kPatience or the connection failed.
        ASSERT_TRUE(faulty);
        EXPECT_EQ(faulty->message.id, c.id);
        EXPECT_EQ(faulty->message.type, c.type);
        EXPECT_EQ(op_error_of(*faulty), c.op_error);
        // Used up: the next answer is the engine's own.
        const std::optional<Received> normal = raw->ask(11, vysp_request_get_display_info);
        ASSERT_TRUE(normal);
        EXPECT_EQ(normal->message.id, 11u);
        EXPECT_EQ(op_error_of(*normal), VYSP_OP_ERROR_NO_ERROR);
    }
}

TEST_F(FakeEngineTest, ASilentFaultAnswersNothingAndTheNextRequestIsAnswered) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, {.silent = true, .times = 1});
    raw->send(2, vysp_request_headpose_start);
    // The quiet period starts only once the engine has logged the request. Without this wait, 300
    // ms could pass on a slow machine before the engine had read anything, and the silence would
    // prove nothing.
    ASSERT_TRUE(engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, kPatience));
    EXPECT_FALSE(raw->commands().next(kQuiet));
    // The engine did the work; only the answer was lost.
    EXPECT_EQ(engine_->subscribers(FakeSubscription::kHeadPose), std::vector<int>{raw->commands().client_id()});
    // ask returns the next message whatever its id. A late answer to request 2 would therefore
    // turn up here, and the check for id 3 would catch it.
    const std::optional<Received> next = raw->ask(3, vysp_request_headpose_stop);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->message.id, 3u);
}

TEST_F(FakeEngineTest, AForcedOpErrorLeavesTheSubscriptionUnmade) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, {.op_error = VYSP_OP_ERROR_OPERATION_FAILED, .times = 1});
    const std::optional<Received> refused = raw->ask(2, vysp_request_headpose_start);
    ASSERT_TRUE(refused);
    EXPECT_EQ(op_error_of(*refused), VYSP_OP_ERROR_OPERATION_FAILED);
    // A forced op error takes the place of the work, so no subscriber appears. A silent fault
    // differs: the subscription is made and just the answer is held back.
    EXPECT_TRUE(engine_->subscribers(FakeSubscription::kHeadPose).empty());
}

TEST_F(FakeEngineTest, ADelayedAnswerComesNoEarlierThanItsDelay) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_LIST_DEVICES, {.delay = 300ms});
    // Taken before the request is built and sent, so the measured time holds the whole round trip
    // as well as the delay. Just the lower bound is checked, which a loaded machine cannot break.
    const auto sent = std::chrono::steady_clock::now();
    const std::optional<Received> answer = raw->ask(2, vysp_request_list_devices);
    ASSERT_TRUE(answer);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
    EXPECT_EQ(answer->message.id, 2u);
}

// The steps share one engine and depend on their order: the second head pose start is refused
// because the first one subscribed, and the second stop because the first one unsubscribed. Moving
// or removing a step changes what the later ones should expect.
TEST_F(FakeEngineTest, StreamStartsAndStopsAreCheckedAsTheEngineChecksThem) {
    FakeEngineConfig config;
    // Switched off before the engine starts, so that the gaze point step has a device that lacks
    // the stream.
    config.devices[0].gaze_point = false;
    start(config);
    // Connected on both sides but never initialized; the last step uses it.
    auto uninitialized = client();
    auto raw = initialized_client(kDeviceUrl);
    struct Step {
        const char* name;
        // Not owned. The clients are locals declared before the steps, so they outlive them.
        RawServiceClient* from;
        // A plain function pointer is enough because these builders take nothing beyond the
        // context, the id and the send function with its user data. A request with further
        // arguments needs a lambda, as in the tests below.
        vysp_error_t (*request)(vysp_context_t*, uint32_t, vysp_send_func_t, void*);
        vysp_op_type_t answer_type;
        vysp_op_error_t op_error;
    };
    const std::vector<Step> steps{
        {"head pose start", raw.get(), vysp_request_headpose_start, VYSP_OP_TYPE_RESPONSE_HEADPOSE_START,
         VYSP_OP_ERROR_NO_ERROR},
        {"head pose start again", raw.get(), vysp_request_headpose_start, VYSP_OP_TYPE_RESPONSE_HEADPOSE_START,
         VYSP_OP_ERROR_ALREADY_SUBSCRIBED},
        {"head pose stop", raw.get(), vysp_request_headpose_stop, VYSP_OP_TYPE_RESPONSE_HEADPOSE_STOP,
         VYSP_OP_ERROR_NO_ERROR},
        {"head pose stop again", raw.get(), vysp_request_headpose_stop, VYSP_OP_TYPE_RESPONSE_HEADPOSE_STOP,
         VYSP_OP_ERROR_NOT_SUBSCRIBED},
        {"gaze point the device lacks", raw.get(), vysp_request_gaze_point_start,
         VYSP_OP_TYPE_RESPONSE_GAZE_POINT_START, VYSP_OP_ERROR_NOT_SUPPORTED},
        {"user presence", raw.get(), vysp_request_user_presence_start, VYSP_OP_TYPE_RESPONSE_USER_PRESENCE_START,
         VYSP_OP_ERROR_NO_ERROR},
        {"device-list changes need no device", raw.get(), vysp_request_device_list_changes_start,
         VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START, VYSP_OP_ERROR_NO_ERROR},
        // Not initialized: no device (not supported), then no subscription connection, which wins.
        {"head pose before initialize", uninitialized.get(), vysp_request_headpose_start,
         VYSP_OP_TYPE_RESPONSE_HEADPOSE_START, VYSP_OP_ERROR_CLIENT_NOT_FOUND},
    };
    uint32_t id = 100;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The id is raised before use, so the eight steps send 101 to 108, across both clients. A
        // leftover answer from an earlier step would show up as a wrong id.
        const std::optional<Received> answer = step.from->ask(++id, step.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message.id, id);
        EXPECT_EQ(answer->message.type, step.answer_type);
        EXPECT_EQ(op_error_of(*answer), step.op_error);
    }
    // The engine names a subscriber by the id of its command connection, not of the connection
    // that carries the stream. Head pose was started and stopped again, so it has no holder, while
    // user presence and device-list changes were never stopped.
    const std::vector<int> holder{raw->commands().client_id()};
    EXPECT_TRUE(engine_->subscribers(FakeSubscription::kHeadPose).empty());
    EXPECT_EQ(engine_->subscribers(FakeSubscription::kUserPresence), holder);
    EXPECT_EQ(engine_->subscribers(FakeSubscription::kDeviceListChanges), holder);
}

TEST_F(FakeEngineTest, DisplayInfoDevicesAndProfilesComeFromTheConfiguration) {
    FakeEngineConfig config;
    FakeDevice second;
    second.url = "iet-tcp://127.0.0.2";
    second.serial_number = "MRV50-000000002";
    second.readiness = 9;  // sent as 7
    config.devices.push_back(second);
    // Makes "profile 0" to "profile 11", two more than one answer carries. The check further down
    // that index 9 is "profile 9" shows that the first ten are sent, in order.
    for (int i = 0; i < 12; ++i) {
        config.profiles.push_back({"profile " + std::to_string(i), 1, 2});
    }
    config.display_info = FakeDisplayInfo{"display-9", 600, 340};
    start(config);
    // Initialized without a device URL, which is enough for the display, device and profile
    // requests below.
    auto raw = initialized_client("");

    const std::optional<Received> display = raw->ask(2, vysp_request_get_display_info);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->text, "display-9");
    EXPECT_EQ(display->message.payload.response_get_display_info.physical_size_mm_x, 600u);
    EXPECT_EQ(display->message.payload.response_get_display_info.physical_size_mm_y, 340u);

    const std::optional<Received> devices = raw->ask(3, vysp_request_list_devices);
    ASSERT_TRUE(devices);
    // The size is asserted, not just expected, because the lines after it index both entries.
    ASSERT_EQ(devices->devices.size(), 2u);
    EXPECT_STREQ(devices->devices[0].url, kDeviceUrl.c_str());
    EXPECT_STREQ(devices->devices[0].model, "MRV40");
    EXPECT_STREQ(devices->devices[1].serial_number, "MRV50-000000002");
    // The configured 9 is above the range, so it arrives as the maximum, 7.
    EXPECT_EQ(devices->devices[1].readiness, VYSP_DEVICE_READINESS_MAX);

    const std::optional<Received> profiles = raw->ask(4, vysp_request_list_profiles);
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->profiles.size(), 10u);  // the engine sends at most ten
    EXPECT_STREQ(profiles->profiles[9].name, "profile 9");

    // No current profile has been configured or set yet, so this request fails. Request 7 repeats
    // it after request 6 has set one and gets the profile.
    const std::optional<Received> none = raw->ask(5, vysp_request_get_current_profile);
    ASSERT_TRUE(none);
    EXPECT_EQ(op_error_of(*none), VYSP_OP_ERROR_OPERATION_FAILED);
    const vysp_profile_t chosen{"glasses", 1, 2};
    const std::optional<Received> set =
        raw->ask(6, [&](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
            // `chosen` is captured by reference, which holds because ask builds the frame before
            // it returns. Its name "glasses" is not among the configured profiles, and the engine
            // accepts it all the same.
            return vysp_request_set_current_profile(context, id, &chosen, send, user);
        });
    ASSERT_TRUE(set);
    EXPECT_EQ(op_error_of(*set), VYSP_OP_ERROR_NO_ERROR);
    const std::optional<Received> current = raw->ask(7, vysp_request_get_current_profile);
    ASSERT_TRUE(current);
    EXPECT_STREQ(current->profile.name, "glasses");
    EXPECT_EQ(current->profile.correction, 1u);
    // Setting the profile over the connection also changes the engine's own configuration, so a
    // test can read the choice there.
    EXPECT_EQ(engine_->config().current_profile->name, "glasses");

    // The engine ships without a firmware-permission handler.
    const std::optional<Received> permission =
        raw->ask(8, [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
            return vysp_request_set_fw_upgrade_allowed(context, id, 1, send, user);
        });
    ASSERT_TRUE(permission);
    EXPECT_EQ(op_error_of(*permission), VYSP_OP_ERROR_NOT_SUPPORTED);
    // The request is logged with its field even though it is answered as not supported. at(0)
    // throws when nothing was logged, which fails the test instead of reading past the end.
    EXPECT_EQ(engine_->log().requests(VYSP_OP_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED).at(0).allowed, 1u);
}

TEST_F(FakeEngineTest, StreamStatusReportsAreAnsweredAndLogged) {
    start();
    auto raw = initialized_client(kDeviceUrl);
    const vysp_stream_t started[] = {VYSP_STREAM_GAZE_POINT, VYSP_STREAM_HEAD_POSE};
    const vysp_stream_t stopped[] = {VYSP_STREAM_USER_PRESENCE};
    const std::optional<Received> answer =
        raw->ask(2, [&](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
            // The counts must match the arrays: two started streams and one stopped. The log is
            // checked for the same streams in the same order, so swapped lists would be noticed.
            return vysp_request_notify_stream_status(context, id, started, 2, stopped, 1, send, user);
        });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message.type, VYSP_OP_TYPE_RESPONSE_NOTIFY_STREAM_STATUS);
    // Reading the log without a wait relies on the engine logging a request before it answers it.
    const ClientEvent logged = engine_->log().requests(VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS).at(0);
    EXPECT_EQ(logged.started, (std::vector<vysp_stream_t>{VYSP_STREAM_GAZE_POINT, VYSP_STREAM_HEAD_POSE}));
    EXPECT_EQ(logged.stopped, std::vector<vysp_stream_t>{VYSP_STREAM_USER_PRESENCE});
}

// Each case uses up its client, since the engine answers it nothing more afterwards, so the loop
// makes a new one every time. The engine itself runs on through both cases.
TEST_F(FakeEngineTest, ARequestTheEngineDoesNotServeOrAMalformedFrameEndsTheClient) {
    start();
    struct Case {
        const char* name;
        std::function<void(RawServiceClient&)> send;
        // An operation that is not served still parses, so it is logged as a request; garbage is
        // logged as malformed.
        ClientEventKind logged;
    };
    const std::vector<Case> cases{
        {"wearable start", [](RawServiceClient& raw) { raw.send(2, vysp_request_wearable_start); },
         ClientEventKind::kRequest},
        {"bad magic",
         [](RawServiceClient& raw) {
             const fake_engine::Frame garbage(16, 0xAB);
             // A failed assertion returns from the lambda alone. The test itself then stops at the
             // wait for the logged event, which does not come.
             ASSERT_EQ(raw.commands().send(garbage), TRANSPORT_ERROR_NO_ERROR);
         },
         ClientEventKind::kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = initialized_client(kDeviceUrl);
        // Taken after the client was initialized, so that its initialize request, itself a
        // kRequest event, cannot satisfy the wait below. Events of the earlier case are passed
        // over in the same way.
        const uint64_t before = engine_->log().last_sequence();
        c.send(*raw);
        ASSERT_TRUE(engine_->log().wait_for([&](const ClientEvent& e) { return e.kind == c.logged; }, kPatience, before));
        // Requests after it are logged but not answered.
        raw->send(3, vysp_request_list_devices);
        ASSERT_TRUE(engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_LIST_DEVICES, kPatience, before));
        EXPECT_FALSE(raw->commands().next(kQuiet));
    }
}

}  // namespace
}  // namespace irvos::testing::fake_engine_test
