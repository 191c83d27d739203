// The engine-service client's connection, initialize exchange and requests against the fake
// engine: the features it learns, the request pattern's feature test, the answer wait and the
// answers' errors.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "modules/discovery/tests/log_lines.h"
#include "src/api/irvos_engine.h"
#include "src/core/services_internal.h"
#include "src/core/tests/services_fixture.h"

namespace irvos::testing {
namespace {

using namespace std::chrono_literals;

// Builds a feature record from pointers to members: all flags start at zero and just the listed
// ones are set, so a test names exactly what the engine offers.
vysp_features_t only(std::initializer_list<uint32_t vysp_features_t::*> on) {
    vysp_features_t features{};
    for (auto flag : on) features.*flag = 1;
    return features;
}

FakeEngineConfig with_features(const vysp_features_t& features) {
    FakeEngineConfig config;
    config.features = features;
    return config;
}

TEST_F(ServicesTest, InitializeNamesTheDeviceAndTheSubscriptionConnection) {
    connect();
    const auto request = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_INITIALIZE, kEnginePatience);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url, std::string(kTrackerUrl));
    // The client holds two connections. The initialize request carries the client id of the
    // subscription one, which lets the engine match the two.
    EXPECT_EQ(static_cast<int>(request->subscription_client_id), transport_get_client_id(context_->subscriptions));
    // Numbering begins at 1 with the initialize request; later requests count on from there.
    EXPECT_EQ(request->transaction_id, 1u);
}

TEST_F(ServicesTest, FeaturesComeFromTheInitializeAnswer) {
    // Flags 1, 2 and 9 stand for head pose, display info and device-list changes, the three rows
    // expected to be true below.
    connect(with_features(only({&vysp_features_t::feature_1, &vysp_features_t::feature_2,
                                &vysp_features_t::feature_9})));
    const std::pair<services_feature_t, bool> expected[] = {
        {SERVICES_FEATURE_HEAD_POSE, true},          {SERVICES_FEATURE_DISPLAY_INFO, true},
        {SERVICES_FEATURE_STREAM_STATUS, false},     {SERVICES_FEATURE_LIST_DEVICES, false},
        {SERVICES_FEATURE_FW_UPGRADE_ALLOWED, false}, {SERVICES_FEATURE_DEVICE_LIST_CHANGES, true},
    };
    for (const auto& [feature, offered] : expected) {
        SCOPED_TRACE(feature);
        EXPECT_EQ(services_supports_feature(context_.get(), feature), offered);
    }
    // Numbers outside the listed features are answered with false, on both sides of the range.
    EXPECT_FALSE(services_supports_feature(context_.get(), static_cast<services_feature_t>(6)));
    EXPECT_FALSE(services_supports_feature(context_.get(), static_cast<services_feature_t>(-1)));
}

TEST_F(ServicesTest, EachFeatureFlagIsReadFromItsOwnField) {
    // The flag numbers do not follow one sequence with the features: device list is read from 8,
    // device-list changes from 9 and the firmware permission from 10.
    const std::pair<uint32_t vysp_features_t::*, services_feature_t> fields[] = {
        {&vysp_features_t::feature_1, SERVICES_FEATURE_HEAD_POSE},
        {&vysp_features_t::feature_2, SERVICES_FEATURE_DISPLAY_INFO},
        {&vysp_features_t::feature_3, SERVICES_FEATURE_STREAM_STATUS},
        {&vysp_features_t::feature_8, SERVICES_FEATURE_LIST_DEVICES},
        {&vysp_features_t::feature_10, SERVICES_FEATURE_FW_UPGRADE_ALLOWED},
        {&vysp_features_t::feature_9, SERVICES_FEATURE_DEVICE_LIST_CHANGES},
    };
    start_engine();
    for (const auto& [field, feature] : fields) {
        SCOPED_TRACE(feature);
        // The engine keeps running while its answer changes. The init capture copies the member
        // pointer, since a structured binding could not be captured by name before C++20.
        engine_->update_config([field = field](FakeEngineConfig& config) { config.features = only({field}); });
        ASSERT_EQ(init_with_retries(api_, context_.get(), kTrackerUrl), SERVICES_ERROR_NO_ERROR) << logged();
        // Compares all features, not just the one switched on, so a flag read from a neighbour's
        // field shows up in both places.
        for (int other = 0; other < kServicesFeatureCount; ++other) {
            EXPECT_EQ(services_supports_feature(context_.get(), static_cast<services_feature_t>(other)),
                      other == feature);
        }
        // The features are learned in the initialize exchange, so the client is closed and
        // connected anew for the next flag.
        services_term(context_.get());
    }
}

// Every request whose feature the engine does not offer fails before anything is sent.
TEST_F(ServicesTest, ARequestWhoseFeatureIsOffSendsNothing) {
    connect(with_features(vysp_features_t{}));
    // The lambdas fill in the additional arguments, which gives all requests one signature for the
    // loop.
    const std::pair<const char*, std::function<services_error_t(services_context_t*)>> requests[] = {
        {"head pose start", services_headpose_start},
        {"head pose stop", services_headpose_stop},
        {"device list changes start", services_device_list_change_start},
        {"device list changes stop", services_device_list_change_stop},
        {"display info", [](services_context_t* c) { return services_get_display_info(c, nullptr); }},
        {"device list", [](services_context_t* c) { return services_list_devices(c, nullptr, nullptr); }},
        {"firmware permission", [](services_context_t* c) { return services_set_fw_upgrade_allowed(c, true); }},
        {"stream status", [](services_context_t* c) {
             const vysp_stream_t started = VYSP_STREAM_GAZE_POINT;
             return services_notify_stream_status(c, &started, 1, nullptr, 0);
         }},
    };
    // Taken after connecting, so the initialize request falls before this mark and is not mistaken
    // for one of the refused requests.
    const uint64_t before = engine_->log().last_sequence();
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        EXPECT_EQ(request(context_.get()), SERVICES_ERROR_NOT_SUPPORTED);
    }
    // A refused request does not use up a transaction id either.
    EXPECT_EQ(context_->transaction_id, 1u);  // the initialize's
    // Absence can only be shown by waiting, so a passing run spends the full 300 ms here.
    EXPECT_FALSE(engine_->log().wait_for(
        [](const ClientEvent& event) { return event.kind == ClientEventKind::kRequest; }, 300ms, before));
    // The stream-status report logs nothing; the others log their refusal.
    EXPECT_NE(log_.lines.back().second.find("SERVICES_ERROR_NOT_SUPPORTED"), std::string::npos);
    // The stream status comes last in the table and logs nothing, so this line belongs to the
    // firmware permission. An unsupported feature is logged at debug level, not as an error.
    EXPECT_EQ(log_.lines.back().first, IRVOS_LOG_LEVEL_DEBUG);
}

TEST_F(ServicesTest, HeadPoseStartAndStopKeepTheSubscribedFlag) {
    connect();
    ASSERT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NO_ERROR) << logged();
    // The client's flag and the engine's subscriber list are checked together, as a start has to
    // change both.
    EXPECT_EQ(context_->head_pose_subscribed, 1);
    EXPECT_EQ(engine_->subscribers(FakeSubscription::kHeadPose).size(), 1u);
    // A repeated start or stop gets an error of its own and leaves the subscription as it was.
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_ALREADY_SUBSCRIBED);
    ASSERT_EQ(services_headpose_stop(context_.get()), SERVICES_ERROR_NO_ERROR);
    EXPECT_EQ(context_->head_pose_subscribed, 0);
    EXPECT_EQ(services_headpose_stop(context_.get()), SERVICES_ERROR_NOT_SUBSCRIBED);
}

TEST_F(ServicesTest, AnAnswerWithTheIdOfTheRequestBeforeEndsTheWait) {
    connect();
    // The answer carries the id of the previous request. The client does not skip it and wait on;
    // the request ends with an error and the subscribed flag stays 0.
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, AnswerFault{.transaction_id = AnswerIdFault::kStale});
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_UNEXPECTED_TRANSACTION_ID);
    EXPECT_EQ(context_->head_pose_subscribed, 0);
    EXPECT_NE(logged().find(R"(error "SERVICES_ERROR_UNEXPECTED_TRANSACTION_ID" (00000003) in function)"),
              std::string::npos);
}

TEST_F(ServicesTest, AnAnswerSplitOverSeveralReadsIsPutTogether) {
    connect();
    // The answer is cut into three pieces, and those after the first stay in the engine until
    // release_held is called. With times = 1 the fault applies to a single answer.
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START,
                       AnswerFault{.split = WriteSplit{.pieces = 3, .hold = true}, .times = 1});
    // The first piece goes out with the answer; the rest once the client has had time to read it.
    std::thread releaser([this] {
        // The start call below blocks until its answer is complete, so a second thread has to
        // release the rest; the deadline keeps that thread from running on if nothing is ever
        // held.
        const auto deadline = std::chrono::steady_clock::now() + kEnginePatience;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            // A result of 0 means no piece is being held yet, for example because the request has
            // not arrived, so the loop tries again after the next pause.
            if (engine_->release_held() > 0) return;
        }
    });
    const services_error_t started = services_headpose_start(context_.get());
    // Joined before any check: destroying a thread that is still joinable would terminate the
    // whole test program.
    releaser.join();
    EXPECT_EQ(started, SERVICES_ERROR_NO_ERROR) << logged();
    EXPECT_EQ(context_->head_pose_subscribed, 1);
}

TEST_F(ServicesTest, DisplayInformationNeverSucceeds) {
    connect();
    // With the feature offered, the error below cannot come from the feature test that precedes a
    // request.
    ASSERT_TRUE(services_supports_feature(context_.get(), SERVICES_FEATURE_DISPLAY_INFO));
    irvos_display_info_t info{};
    // A recognisable value, so that a write to the caller's record would show even though the call
    // fails.
    info.physical_size_mm_x = 77;
    EXPECT_EQ(services_get_display_info(context_.get(), &info), SERVICES_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(info.physical_size_mm_x, 77u);  // untouched
    // The request does go out to the engine, although its result is an error.
    EXPECT_TRUE(engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO, kEnginePatience));
}

TEST_F(ServicesTest, AnswersOpErrorsBecomeServicesErrors) {
    // Two codes, 2 and 6, share NOT_SUPPORTED. The codes 8 and 0xFFFFFFFF lie beyond the
    // individually mapped ones and become UNKNOWN, as 1 does.
    const std::pair<vysp_op_error_t, services_error_t> table[] = {
        {0, SERVICES_ERROR_NO_ERROR},          {1, SERVICES_ERROR_UNKNOWN},
        {2, SERVICES_ERROR_NOT_SUPPORTED},     {3, SERVICES_ERROR_CONNECTION_FAILED},
        {4, SERVICES_ERROR_ALREADY_SUBSCRIBED}, {5, SERVICES_ERROR_NOT_SUBSCRIBED},
        {6, SERVICES_ERROR_NOT_SUPPORTED},     {7, SERVICES_ERROR_OPERATION_FAILED},
        {8, SERVICES_ERROR_UNKNOWN},           {0xFFFFFFFF, SERVICES_ERROR_UNKNOWN},
    };
    for (const auto& [op_error, expected] : table) {
        SCOPED_TRACE(op_error);
        EXPECT_EQ(services_error_from_vysp_op_error(op_error), expected);
    }
    EXPECT_STREQ(string_from_services_error(SERVICES_ERROR_INTERNAL), "SERVICES_ERROR_INTERNAL");
    // A number without a name gets a text that shows it in hexadecimal: 13 appears as 0xd.
    EXPECT_STREQ(string_from_services_error(static_cast<services_error_t>(13)), "Undefined services error (0xd).");
}

TEST_F(ServicesTest, AnOpErrorOfTheAnswerIsTheRequestsResult) {
    connect();
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, AnswerFault{.op_error = VYSP_OP_ERROR_OPERATION_FAILED});
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_OPERATION_FAILED);
    // Replaces the fault set before. An answer marked as an invalid operation gives NOT_SUPPORTED
    // even though the feature is offered, so this error can also come from the engine.
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, AnswerFault{.invalid_operation = true});
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NOT_SUPPORTED);
    // Neither failed start may leave the client believing it is subscribed.
    EXPECT_EQ(context_->head_pose_subscribed, 0);
}

// A message of a type that answers nothing, carrying the request's id: its record has no op
// error (a head-pose sample begins with its time stamp, here 3, which read as an op error would
// be "client not found"), so the type alone decides.
TEST_F(ServicesTest, AMessageOfAnUnexpectedTypeIsReportedAsSuch) {
    connect();
    // Read as an op error, the 3 would map to SERVICES_ERROR_CONNECTION_FAILED in the table above,
    // so the result tells which way the message was handled.
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, AnswerFault{.head_pose_instead = 3, .times = 1});
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_UNEXPECTED_MESSAGE_TYPE);
    EXPECT_EQ(context_->head_pose_subscribed, 0);
}

TEST_F(ServicesTest, AnUnansweredRequestGivesNoResponseAndKeepsTheConnection) {
    connect();
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, AnswerFault{.silent = true, .times = 1});
    // The wait for the answer runs out, which is reported differently from a lost connection. The
    // subscribed flag is not set without an answer, so the next start is sent to the engine again.
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_SERVICE_NO_RESPONSE);
    // The engine did subscribe: the next start is refused by it, which proves the connection works.
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_ALREADY_SUBSCRIBED);
}

// Collects the devices of a list request. The receiver is static so that it fits a plain function
// pointer, and it finds its object through the user-data pointer.
struct Listed {
    std::vector<irvos_enumerated_device_t> devices;
    static void keep(const irvos_enumerated_device_t* device, void* self) {
        // Stores a copy of the record, so the checks do not depend on the pointer after the
        // receiver has returned.
        static_cast<Listed*>(self)->devices.push_back(*device);
    }
};

TEST_F(ServicesTest, TheDeviceListIsHandedToTheReceiver) {
    FakeEngineConfig config;
    // Appended to the device the default configuration already has, which is why two are expected
    // and the tracker's own comes first.
    config.devices.push_back(FakeDevice{.url = "irvos-itp://IRVOS-MRV30-000000002",
                                        .serial_number = "MRV30-000000002",
                                        .extra_info = "second",
                                        .readiness = 9});
    connect(config, "");
    Listed listed;
    ASSERT_EQ(services_list_devices(context_.get(), Listed::keep, &listed), SERVICES_ERROR_NO_ERROR) << logged();
    ASSERT_EQ(listed.devices.size(), 2u);
    EXPECT_STREQ(listed.devices[0].url, kTrackerUrl);
    EXPECT_STREQ(listed.devices[0].generation, "MRV4");
    EXPECT_EQ(listed.devices[0].readiness, VYSP_DEVICE_READINESS_READY);
    EXPECT_STREQ(listed.devices[1].serial_number, "MRV30-000000002");
    EXPECT_STREQ(listed.devices[1].extra_info, "second");
    // The engine reports a readiness of 9, but the receiver sees 7: the number is not handed on
    // unchanged.
    EXPECT_EQ(listed.devices[1].readiness, 7u);
}

TEST_F(ServicesTest, ADeviceListAnsweredClientNotFoundCallsNoReceiver) {
    connect({}, "");
    // The engine answers with an op error and no list. The error is translated as in the table
    // above, 3 to CONNECTION_FAILED, and the receiver is not called.
    engine_->set_fault(VYSP_OP_TYPE_REQUEST_LIST_DEVICES, AnswerFault{.op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND});
    Listed listed;
    EXPECT_EQ(services_list_devices(context_.get(), Listed::keep, &listed), SERVICES_ERROR_CONNECTION_FAILED);
    EXPECT_TRUE(listed.devices.empty());
}

TEST_F(ServicesTest, PermissionAndStreamReportsReachTheEngine) {
    // Flag 3 offers the stream-status report and flag 10 the firmware permission; without them
    // both requests would be refused before being sent.
    FakeEngineConfig config = with_features(only({&vysp_features_t::feature_3, &vysp_features_t::feature_10}));
    config.fw_upgrade_settable = true;
    connect(config);
    EXPECT_EQ(services_set_fw_upgrade_allowed(context_.get(), true), SERVICES_ERROR_NO_ERROR) << logged();
    const auto permission = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED, kEnginePatience);
    ASSERT_TRUE(permission.has_value());
    EXPECT_EQ(permission->allowed, 1u);

    const vysp_stream_t started[] = {VYSP_STREAM_GAZE_POINT, VYSP_STREAM_HEAD_POSE};
    const vysp_stream_t stopped[] = {VYSP_STREAM_USER_PRESENCE};
    // Started and stopped streams travel as two lists with their own counts, here 2 and 1, and
    // have to arrive unmixed and in the order given.
    EXPECT_EQ(services_notify_stream_status(context_.get(), started, 2, stopped, 1), SERVICES_ERROR_NO_ERROR);
    const auto report = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS, kEnginePatience);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->started, (std::vector<vysp_stream_t>{VYSP_STREAM_GAZE_POINT, VYSP_STREAM_HEAD_POSE}));
    EXPECT_EQ(report->stopped, (std::vector<vysp_stream_t>{VYSP_STREAM_USER_PRESENCE}));
}

TEST_F(ServicesTest, WithoutAnEngineInitFailsAndReleasesEverything) {
    // Calls services_init directly: no engine was started, so failure is the expected result and
    // retries would only repeat it.
    EXPECT_EQ(services_init(api_, context_.get(), kTrackerUrl), SERVICES_ERROR_NOT_AVAILABLE);
    // A failed init leaves null pointers behind, so the requests and the repeated services_term
    // below, and the one in TearDown, meet a context without connections.
    EXPECT_EQ(context_->commands, nullptr);
    EXPECT_EQ(context_->subscriptions, nullptr);
    EXPECT_EQ(context_->command_lock, nullptr);
    EXPECT_EQ(context_->sif, nullptr);
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines.back().first, IRVOS_LOG_LEVEL_DEBUG);
    EXPECT_EQ(without_line_number(log_.lines.back().second),
              R"(services(N): error "SERVICES_ERROR_NOT_AVAILABLE" (00000001) in function "services_init")");
    // Requests on it fail cleanly; term is safe, twice.
    EXPECT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(services_term(context_.get()), SERVICES_ERROR_NO_ERROR);
    EXPECT_EQ(services_term(context_.get()), SERVICES_ERROR_NO_ERROR);
}

TEST_F(ServicesTest, TheUrlIsCopiedAndAnOverlongOneIsRefused) {
    start_engine();
    std::string url = kTrackerUrl;
    ASSERT_EQ(init_with_retries(api_, context_.get(), url.c_str()), SERVICES_ERROR_NO_ERROR);
    // Overwrites the characters at the same length, so a client that had merely kept the pointer
    // would send x's in its next initialize request.
    url.assign(url.size(), 'x');  // the caller's string changes; a reconnect still names the device
    engine_->drop_connections();
    // Marks the log before reconnecting, so that the wait below finds the new initialize request
    // and not the one from the first connection.
    const uint64_t before = engine_->log().last_sequence();
    const services_error_t reconnected = reconnect_with_retries(context_.get());
    ASSERT_EQ(reconnected, SERVICES_ERROR_NO_ERROR) << logged();
    const auto initialize = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_INITIALIZE, kEnginePatience, before);
    ASSERT_TRUE(initialize.has_value());
    EXPECT_EQ(initialize->url, std::string(kTrackerUrl));

    services_term(context_.get());
    // The engine is still running and the context was closed just before, so the 256-character URL
    // is what makes this init fail.
    EXPECT_EQ(services_init(api_, context_.get(), std::string(256, 'u').c_str()), SERVICES_ERROR_INTERNAL);
}

}  // namespace
}  // namespace irvos::testing
