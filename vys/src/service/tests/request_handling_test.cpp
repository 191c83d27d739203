// The answers to every request the core serves, built with the vysp builders as a client
// builds them: op errors, clamps, transaction ids, and the requests that end a client.
#include <flatbuffers/flatbuffers.h>

#include <cstring>

#include "modules/vysp/vysp_schema_generated.h"
#include "vys/src/service/tests/service_fixture.h"

namespace irvos::vys::testing {
namespace {

// The expected log lines carry the name of the source file that wrote them, so moving a handler to
// another file means changing the name here too.
constexpr const char* kInitialize = "initialize_request.cpp";
constexpr const char* kStreams = "stream_requests.cpp";
constexpr const char* kFeatures = "feature_requests.cpp";
constexpr const char* kDeviceList = "device_list_request.cpp";
constexpr const char* kHandler = "request_handler.cpp";
constexpr const char* kCore = "vy_service_core.cpp";

// Turns a request builder without a payload into a Request. The builder is a template argument, so
// the lambda captures nothing; requests that carry values are written out as lambdas in the tests.
template <auto Builder>
Request plain() {
    return [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
        return Builder(context, id, send, user);
    };
}

// The answer's feature flags as they are on the wire, read with the schema's own reader: the
// parser does not read feature_4 to feature_7.
std::vector<bool> wire_features(const Received& answer) {
    // The flatbuffer begins behind 12 bytes of framing, so reading from the start of the frame
    // would give nonsense.
    const auto* message = flatbuf::Getmessage(answer.frame.data() + 12);
    const flatbuf::response_initialize* r = message->op_as_response_initialize();
    // The reader gives null when the message holds another operation. The empty result then equals
    // no expected list, as those have twelve entries.
    if (r == nullptr) return {};
    return {r->feature_1(), r->feature_2(), r->feature_3(),  r->feature_4(),  r->feature_5(),  r->feature_6(),
            r->feature_7(), r->feature_8(), r->feature_9(), r->feature_10(), r->feature_11(), r->feature_12()};
}

// The offered features depend on the URL in the initialize request: a device's own streams and
// services, or the device-list set when the URL is empty.
TEST_F(ServiceCoreTest, InitializeAnswersTheFeaturesOfTheDeviceOrOfTheDeviceList) {
    // Handlers are chosen before create(). Display information shows as feature_2 on the device
    // rows, the firmware handler as feature_10 on the row without a device.
    handlers_.display_info = true;
    handlers_.set_fw = true;
    create();
    add_device(kDevice);
    add_device(kOtherDevice, {PLATMOD_STREAM_HEAD_POSE});
    struct Case {
        const char* name;
        std::string url;
        std::vector<bool> features;  // feature_1 to feature_12 on the wire
    };
    const Case cases[] = {
        // Head pose, display information, stream-status reports (feature_3), gaze point
        // (feature_4), user presence (feature_11).
        {"a device with every stream", kDevice, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"a device with head pose only", kOtherDevice, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Device listing, device-list changes, firmware permission.
        {"no device", "", {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0}},
    };
    // The clients of earlier cases stay connected, so the cases take the connection pairs 0 and 1,
    // 2 and 3, 4 and 5.
    int32_t next_id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Client client = connect(next_id, next_id + 1);
        next_id += 2;
        const std::optional<Received> answer = initialize(client, c.url, 41);
        ASSERT_TRUE(answer.has_value()) << log_.all();
        EXPECT_EQ(answer->type(), VYSP_OP_TYPE_RESPONSE_INITIALIZE);
        EXPECT_EQ(answer->id(), 41u);
        EXPECT_EQ(answer->op_error(), VYSP_OP_ERROR_NO_ERROR);
        // The position in the list is the feature number less one: entry 10 is feature_11.
        EXPECT_EQ(wire_features(*answer), c.features);
    }
}

// A refused initialize still gets an answer, with no feature set, and the client lives on until
// the next clean-up pass. A subscription connection that belongs to another client is refused with
// the same line as one that does not exist.
TEST_F(ServiceCoreTest, InitializeFailsForAnUnknownDeviceOrSubscriptionConnection) {
    handlers_.config_tool = true;
    create();
    add_device(kDevice);
    // Holds connection 11 throughout, so that the last case has somebody else's subscription
    // connection to ask for.
    const Client owner = ready_client(10, 11, kDevice);
    struct Case {
        const char* name;
        std::string url;
        std::optional<int32_t> subscription;  // none: the client's own
        std::string line;
    };
    const Case cases[] = {
        {"a device that is not connected", "irvos-itp://IRVOS-NOT-THERE", std::nullopt,
         "Device irvos-itp://IRVOS-NOT-THERE could not be found!"},
        {"no such subscription connection", kDevice, 99, "Subscription client 99 could not be found!"},
        {"a negative id", kDevice, -4, "Subscription client -4 could not be found!"},
        {"another client's subscription connection", kDevice, 11, "Subscription client 11 could not be found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Client client = connect(0, 1);
        // The id travels unsigned: -4 is sent as 4294967292, and the engine's line shows it as -4
        // again.
        const auto subscription = static_cast<uint32_t>(c.subscription.value_or(client.subscriptions));
        const std::optional<Received> answer = initialize_as(client, c.url, subscription);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->op_error(), VYSP_OP_ERROR_OPERATION_FAILED);
        EXPECT_EQ(wire_features(*answer), std::vector<bool>(12, false));
        EXPECT_EQ(log_.level_of(request_line(kInitialize, "info", c.line)), VYS_LOG_LEVEL_INFO) << log_.all();
        // Until the pass the client is served, but with no device: the configuration tool is
        // never handed a URL the engine does not know.
        const std::optional<Received> tool = ask(client, 2, [](vysp_context_t* ctx, uint32_t id, vysp_send_func_t s,
                                                               void* u) {
            return vysp_request_launch_config_tool(ctx, id, 1, s, u);
        });
        ASSERT_TRUE(tool.has_value());
        // The launch reached the handler with an empty URL, although the request named one: a
        // failed initialize leaves no device with the client.
        EXPECT_EQ(handlers_.launched.back().first, "");
        // The pass carries out the removal that the failed initialize asked for. From then on the
        // command connection is unknown, which the next send shows.
        ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
        EXPECT_EQ(send(client, 3, plain<vysp_request_list_devices>()), VYS_ERROR_CONNECTION_FAILED);
        // Both of its connections went; the ids are free for the next case.
        EXPECT_EQ(vys_on_disconnect(core_, 0, 2), VYS_ERROR_NO_ERROR);
        EXPECT_EQ(vys_on_disconnect(core_, 1, 2), VYS_ERROR_NO_ERROR);
        ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    }
    // Only the negative id draws this additional warning. The log is not cleared between the
    // cases, so it can be looked for after the loop.
    EXPECT_TRUE(log_.has(request_line(kInitialize, "warning", "Invalid parameter! Command client_id : -4")));
    // The owner of the subscription connection kept it.
    ASSERT_EQ(ask(owner, 2, plain<vysp_request_gaze_point_start>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
}

// Unlike a refused initialize, a URL that does not fit is an error of the data itself: nothing is
// sent back and the client is finished at once.
TEST_F(ServiceCoreTest, InitializeWithAnOverLongUrlGetsNoAnswerAndEndsTheClient) {
    create();
    const Client client = connect(0, 1);
    // The prefix has 12 characters, and 12 + 244 = 256. With its terminator the text takes 257
    // bytes.
    const std::string url = "irvos-itp://" + std::string(244, 'x');  // 256 characters
    EXPECT_EQ(send(client, 1,
                   [&](vysp_context_t* context, uint32_t id, vysp_send_func_t s, void* u) {
                       return vysp_request_initialize(context, id, url.c_str(), 1, s, u);
                   }),
              VYS_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(sent_.count(client.command_connection()), 0u);
    EXPECT_TRUE(log_.has(request_line(kInitialize, "error", "[FATAL] Buffer is too small for device_url : " + url)));
    EXPECT_TRUE(log_.has(line(kCore, "warning", "command data error : VYS_ERROR_BUFFER_TOO_SMALL", "vys_on_data")));
    // No clean-up pass has run in between, so the connection is refused from the moment of the
    // error.
    EXPECT_EQ(send(client, 2, plain<vysp_request_list_devices>()), VYS_ERROR_CONNECTION_FAILED);
}

// Start and stop of one device stream, by a client initialized for the device.
struct StreamCase {
    const char* name;
    platmod_stream_t stream;
    Request start;
    Request stop;
    // The operation types expected in the answers. They are checked as well as the op error, so a
    // start answered with a stop's message fails.
    uint32_t start_answer;
    uint32_t stop_answer;
    std::string what;  // in the lines
    // The not-found lines have their own wording for one stream: user presence is called
    // "presence" there and "user presence" in the others.
    std::string found_as;
};

// One row for each DeviceStream of stream_requests.cpp, with the words its lines use. A changed
// text there has to be changed here as well.
const StreamCase kStreamCases[] = {
    {"head pose", PLATMOD_STREAM_HEAD_POSE, plain<vysp_request_headpose_start>(), plain<vysp_request_headpose_stop>(),
     VYSP_OP_TYPE_RESPONSE_HEADPOSE_START, VYSP_OP_TYPE_RESPONSE_HEADPOSE_STOP, "headpose", "headpose"},
    {"gaze point", PLATMOD_STREAM_GAZE_POINT, plain<vysp_request_gaze_point_start>(),
     plain<vysp_request_gaze_point_stop>(), VYSP_OP_TYPE_RESPONSE_GAZE_POINT_START,
     VYSP_OP_TYPE_RESPONSE_GAZE_POINT_STOP, "gaze point", "gaze point"},
    {"user presence", PLATMOD_STREAM_USER_PRESENCE, plain<vysp_request_user_presence_start>(),
     plain<vysp_request_user_presence_stop>(), VYSP_OP_TYPE_RESPONSE_USER_PRESENCE_START,
     VYSP_OP_TYPE_RESPONSE_USER_PRESENCE_STOP, "user presence", "presence"},
};

// Walks every device stream through its start and stop answers. Three clients stand for the three
// checks: one that can stream, one whose device lacks the stream, and one without a subscription
// connection.
TEST_F(ServiceCoreTest, StreamStartAndStopAnswerWithTheirOpErrors) {
    create();
    add_device(kDevice);
    // The empty stream list makes this device support nothing, which is what the second client
    // needs for its refusal.
    add_device(kOtherDevice, {});
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        const Client client = ready_client(0, 1, kDevice);
        const Client lacking = ready_client(2, 3, kOtherDevice);
        // Never initialized, so it has neither a device nor a subscription connection. More than
        // one check fails for it, and the answer shows that the last failing one decides.
        const Client uninitialized = connect(4, 5);
        struct Step {
            const Client* client;
            const Request* request;
            uint32_t answer_type;
            vysp_op_error_t op_error;
            uint32_t module_subscribed;  // afterwards
        };
        // The steps build on each other. The module's count goes to 1 with the first start, is
        // left alone by the refused requests of all three clients, and falls to 0 with the first
        // client's stop; the second stop finds nothing to end.
        const Step steps[] = {
            {&client, &c.start, c.start_answer, VYSP_OP_ERROR_NO_ERROR, 1},
            {&client, &c.start, c.start_answer, VYSP_OP_ERROR_ALREADY_SUBSCRIBED, 1},
            {&lacking, &c.start, c.start_answer, VYSP_OP_ERROR_NOT_SUPPORTED, 1},
            {&uninitialized, &c.start, c.start_answer, VYSP_OP_ERROR_CLIENT_NOT_FOUND, 1},
            {&uninitialized, &c.stop, c.stop_answer, VYSP_OP_ERROR_CLIENT_NOT_FOUND, 1},
            {&client, &c.stop, c.stop_answer, VYSP_OP_ERROR_NO_ERROR, 0},
            {&client, &c.stop, c.stop_answer, VYSP_OP_ERROR_NOT_SUBSCRIBED, 0},
        };
        // A fresh id for each request, so an answer that belongs to an earlier step cannot pass
        // for the current one.
        uint32_t id = 100;
        for (const Step& step : steps) {
            SCOPED_TRACE(id);
            const std::optional<Received> answer = ask(*step.client, id, *step.request);
            ASSERT_TRUE(answer.has_value()) << log_.all();
            EXPECT_EQ(answer->type(), step.answer_type);
            EXPECT_EQ(answer->id(), id);
            EXPECT_EQ(answer->op_error(), step.op_error);
            // The count is read for the first client's device in every step, also when another
            // client asked: a refused request must not disturb a running stream.
            EXPECT_EQ(counts(kDevice, c.stream).subscribed, step.module_subscribed);
            ++id;
        }
        EXPECT_EQ(counts(kOtherDevice, c.stream).subscribes, 0u);  // never asked of the device manager
        const std::string what = c.what;
        for (const auto& [level, message] : std::vector<std::pair<const char*, std::string>>{
                 {"info", "Client 0 already subscribed to " + what + "!"},
                 {"info", what + " is not supported!"},
                 {"info", "Client 4 could not be found on " + c.found_as + " start!"},
                 {"info", "Client 4 could not be found on " + c.found_as + " stop!"},
                 {"info", "Client 0 has not subscribed to " + what + " before!"},
             }) {
            EXPECT_TRUE(log_.has(request_line(kStreams, level, message))) << message << "\n" << log_.all();
        }
        // Drops all six connections, and the pass then removes the clients. Without both, the next
        // stream could not connect with the ids 0 to 5 again.
        for (int32_t connection = 0; connection < 6; ++connection) vys_on_disconnect(core_, connection, 2);
        ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
        log_.clear();
    }
}

// The stop handler calls the device manager's unsubscribe even for a client that is not
// subscribed. This test holds it to removing that client's own handle and no other.
TEST_F(ServiceCoreTest, AStopFromAClientThatNeverStartedLeavesTheOthersStream) {
    create();
    add_device(kDevice);
    const Client starter = ready_client(0, 1, kDevice);
    const Client other = ready_client(2, 3, kDevice);
    ASSERT_EQ(ask(starter, 2, plain<vysp_request_headpose_start>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
    // The answer says nothing was subscribed, yet the unsubscribe has run with the second client's
    // subscription handle.
    EXPECT_EQ(ask(other, 2, plain<vysp_request_headpose_stop>())->op_error(), VYSP_OP_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(counts(kDevice, PLATMOD_STREAM_HEAD_POSE).subscribed, 1u);
    const platmod_head_pose_t pose{5'000, 1, {1, 2, 3}, {1, 1, 1}, {0.1F, 0.2F, 0.3F}};
    ASSERT_EQ(fake_->head_pose(kDevice.c_str(), &pose), 1);
    // The count alone might stay at 1 with the wrong subscriber left over, so a pose is sent and
    // has to arrive on the starter's subscription connection.
    EXPECT_TRUE(sent_.wait_for(starter.subscription_connection(), 1));
}

// Covers a failure that comes from the module after every check has passed. The client must not be
// recorded as subscribed by it.
TEST_F(ServiceCoreTest, AStreamTheModuleCannotStartAnswersFailed) {
    create();
    add_device(kDevice);
    const Client client = ready_client(0, 1, kDevice);
    // Affects one subscribe only, so the second start below gets through to a working module.
    fake_->fail_next_subscribe(PLATMOD_STREAM_HEAD_POSE, PLATMOD_ERROR_INTERNAL);
    EXPECT_EQ(ask(client, 2, plain<vysp_request_headpose_start>())->op_error(), VYSP_OP_ERROR_OPERATION_FAILED);
    EXPECT_TRUE(log_.has(request_line(kStreams, "warning", "Client 0 could not be subscribed to headpose!")));
    // Not flagged: a second start is tried again and succeeds.
    EXPECT_EQ(ask(client, 3, plain<vysp_request_headpose_start>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
}

// A start the module refuses for want of a connection (the tracker is away) answers failed, while
// the device manager keeps the client's subscriber and starts the stream once the tracker is
// reported back. The client's stop, which answers that nothing had started, and its leaving take
// that subscriber out: no stream starts for nobody.
TEST_F(ServiceCoreTest, AStartRefusedWhileTheTrackerIsAwayIsUndoneByTheStopAndByTheClientLeaving) {
    create();
    add_device(kDevice);
    Recorder changes;
    // Listens to the device manager directly, so the test can tell when a device report has been
    // worked through. The handle 99 keeps this subscriber apart from the clients' own.
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr(), &Recorder::list_change, &changes, 99));
    // The client that stopped stays connected, so the second round uses connections 2 and 3.
    int32_t connection = 0;
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "the client leaves" : "the client stops");
        const Client client = ready_client(connection, connection + 1, kDevice);
        connection += 2;
        for (const platmod_stream_t stream : {PLATMOD_STREAM_HEAD_POSE, PLATMOD_STREAM_GAZE_POINT,
                                              PLATMOD_STREAM_USER_PRESENCE}) {
            // One refusal is prepared for each stream, and each is used up by the start that
            // follows.
            fake_->fail_next_subscribe(stream, PLATMOD_ERROR_CONNECTION_FAILED);
        }
        const Request starts[] = {plain<vysp_request_headpose_start>(), plain<vysp_request_gaze_point_start>(),
                                  plain<vysp_request_user_presence_start>()};
        const Request stops[] = {plain<vysp_request_headpose_stop>(), plain<vysp_request_gaze_point_stop>(),
                                 plain<vysp_request_user_presence_stop>()};
        for (const Request& start : starts) {
            EXPECT_EQ(ask(client, 2, start)->op_error(), VYSP_OP_ERROR_OPERATION_FAILED);
        }
        if (leaves) {
            // Closing the command connection marks the client as leaving; the pass on the next
            // line is what takes its subscribers out.
            EXPECT_EQ(vys_on_disconnect(core_, client.commands, client.server), VYS_ERROR_NO_ERROR);
            EXPECT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
        } else {
            for (const Request& stop : stops) {
                // The starts failed, so subscribed was never set and the answer is "not
                // subscribed". The stop still goes on to the unsubscribe, because the stream is
                // supported and the client has its subscription connection.
                EXPECT_EQ(ask(client, 3, stop)->op_error(), VYSP_OP_ERROR_NOT_SUBSCRIBED);
            }
        }
        // The tracker is back.
        const size_t heard = changes.changes_of(kDevice).size();
        // This report is what would start the stream of a subscriber left behind, so it has to
        // come after the stop or the leaving.
        report(PLATMOD_DEVICE_CHANGED, kDevice);
        ASSERT_TRUE(eventually([&] { return changes.changes_of(kDevice).size() > heard; }));
        for (const platmod_stream_t stream : {PLATMOD_STREAM_HEAD_POSE, PLATMOD_STREAM_GAZE_POINT,
                                              PLATMOD_STREAM_USER_PRESENCE}) {
            // subscribes counts the subscriptions the module accepted. The refused ones are not in
            // it, so any value above 0 means that a leftover subscriber was started.
            EXPECT_EQ(counts(kDevice, stream).subscribes, 0u) << "stream " << stream << " started for nobody";
        }
    }
    // The recorder is a local, and the device manager holds a pointer to it until this call.
    devmgr_device_list_changes_unsubscribe(devmgr(), &Recorder::list_change, &changes, 99);
}

// A client that asks again for a stream whose start was refused while the tracker was away is
// answered for the stream as it is once the tracker is back: started (the subscriber the device
// manager kept is taken over, not added twice), and stopped with the answer that it ran.
TEST_F(ServiceCoreTest, AStartAskedAgainAfterOneRefusedWhileTheTrackerWasAwayAnswersForTheStreamAsItIs) {
    create();
    add_device(kDevice);
    Recorder changes;
    // Gives the test a sign that the report of the returning tracker has been handled; the
    // subscriber kept for the client sends nothing that would show it.
    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr(), &Recorder::list_change, &changes, 99));
    const Client client = ready_client(0, 1, kDevice);
    const Request start = plain<vysp_request_headpose_start>();
    fake_->fail_next_subscribe(PLATMOD_STREAM_HEAD_POSE, PLATMOD_ERROR_CONNECTION_FAILED);  // the tracker is away
    EXPECT_EQ(ask(client, 2, start)->op_error(), VYSP_OP_ERROR_OPERATION_FAILED);

    const size_t heard = changes.changes_of(kDevice).size();
    report(PLATMOD_DEVICE_CHANGED, kDevice);  // back: the kept subscriber's stream starts
    // Waits for both signs: the list change has been heard, and the module has the kept
    // subscriber's stream. A second start sent earlier could meet the state before the tracker was
    // back.
    ASSERT_TRUE(eventually([&] {
        return changes.changes_of(kDevice).size() > heard && counts(kDevice, PLATMOD_STREAM_HEAD_POSE).subscribed == 1;
    }));
    // The refused start left handed set and subscribed clear. The handler therefore takes the kept
    // subscriber out before it adds it again, and the device manager does not refuse it as a
    // duplicate.
    EXPECT_EQ(ask(client, 3, start)->op_error(), VYSP_OP_ERROR_NO_ERROR) << log_.all();
    // This time the start is on record, so the ordinary refusal for a running stream applies.
    EXPECT_EQ(ask(client, 4, start)->op_error(), VYSP_OP_ERROR_ALREADY_SUBSCRIBED);

    const platmod_head_pose_t pose{5'000, 1, {1, 2, 3}, {1, 1, 1}, {0.1F, 0.2F, 0.3F}};
    // The second pose is sent after the first has arrived, so both are on their way through the
    // same subscriber, one after the other.
    for (size_t delivered = 1; delivered <= 2; ++delivered) {
        ASSERT_EQ(fake_->head_pose(kDevice.c_str(), &pose), 1);
        ASSERT_TRUE(sent_.wait_for(client.subscription_connection(), delivered));
    }
    // Two poses make two messages; a subscriber present twice would have made four. The exact
    // count is needed because wait_for is content once enough have come.
    EXPECT_EQ(sent_.count(client.subscription_connection()), 2u) << "a sample delivered twice";

    // The stop answers without an error because the second start recorded the subscription. After
    // the refused start alone it would have answered "not subscribed".
    EXPECT_EQ(ask(client, 5, plain<vysp_request_headpose_stop>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
    EXPECT_EQ(counts(kDevice, PLATMOD_STREAM_HEAD_POSE).subscribed, 0u);
    devmgr_device_list_changes_unsubscribe(devmgr(), &Recorder::list_change, &changes, 99);
}

// Device-list changes are not tied to a device: a client initialized with an empty URL may take
// them, while one that never initialized lacks the subscription connection they are sent on.
TEST_F(ServiceCoreTest, DeviceListChangesNeedOnlyTheSubscriptionConnection) {
    create();
    add_device(kDevice);
    const Client uninitialized = connect(0, 1);
    const Client client = ready_client(2, 3, "");
    const Request start = plain<vysp_request_device_list_changes_start>();
    const Request stop = plain<vysp_request_device_list_changes_stop>();
    struct Step {
        const Client* client;
        const Request* request;
        uint32_t answer_type;
        vysp_op_error_t op_error;
        std::string line;  // warning, except "could not be subscribed" (error)
    };
    // In the last row two checks fail, as this client is neither subscribed nor found. The later
    // check sets the answer, and its line is the one looked for.
    const Step steps[] = {
        {&uninitialized, &start, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START, VYSP_OP_ERROR_CLIENT_NOT_FOUND,
         "Client 0 could not be found on device list change start!"},
        {&client, &start, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START, VYSP_OP_ERROR_NO_ERROR, ""},
        {&client, &start, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START, VYSP_OP_ERROR_ALREADY_SUBSCRIBED,
         "Client 2 already subscribed to device list change!"},
        {&client, &stop, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP, VYSP_OP_ERROR_NO_ERROR, ""},
        {&client, &stop, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP, VYSP_OP_ERROR_NOT_SUBSCRIBED,
         "Client 2 has not subscribed to device list change before!"},
        {&uninitialized, &stop, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP, VYSP_OP_ERROR_CLIENT_NOT_FOUND,
         "Client 0 could not be found on device list change stop!"},
    };
    // Starting at 7 gives the second step, the first start that succeeds, the id 8, which is
    // picked out below. A step put in front of it would shift that number.
    uint32_t id = 7;
    for (const Step& step : steps) {
        SCOPED_TRACE(id);
        const std::optional<Received> answer = ask(*step.client, id, *step.request);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->type(), step.answer_type);
        EXPECT_EQ(answer->id(), id);
        EXPECT_EQ(answer->op_error(), step.op_error);
        if (!step.line.empty()) {
            // Rows with an empty text are the successful ones, for which no line is expected.
            EXPECT_TRUE(log_.has(request_line(kStreams, "warning", step.line))) << step.line;
        }
        // The first successful start. The message for the connected device is awaited, because it
        // is sent apart from the answer to the request.
        if (id == 8) {
            // The start is told the connected device, on the subscription connection.
            ASSERT_TRUE(sent_.wait_for(client.subscription_connection(), 1));
            const Received added = sent_.on(client.subscription_connection())[0];
            EXPECT_EQ(added.type(), VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE);
            EXPECT_STREQ(added.message.payload.device_list_change.url, kDevice.c_str());
            EXPECT_EQ(added.message.payload.device_list_change.change, VYSP_LIST_CHANGE_ADDED);
        }
        ++id;
    }
}

// Puts 23 devices in front of a list that carries 20, to show which are left out and what is sent
// for a device without information.
TEST_F(ServiceCoreTest, TheDeviceListHoldsTwentyDevicesWithTheirInformationAndDisplays) {
    vys_display_info_t with_bounds{"7", {600, 340}, VYS_VALIDITY_VALID, {-1920, 0, 1920, 1080}};
    vys_display_info_t without_bounds{"8", {500, 300}, VYS_VALIDITY_INVALID, {1, 2, 3, 4}};
    // The handler knows D00 and D01 alone, and both are among the devices that drop off the list,
    // so every lookup made for a listed device fails.
    handlers_.display_info2 = std::map<std::string, vys_display_info_t>{
        {"irvos-itp://IRVOS-D00", with_bounds}, {"irvos-itp://IRVOS-D01", without_bounds}};
    create();
    // These 22 devices and the bare one added afterwards make 23, three more than fit.
    for (int i = 0; i < 22; ++i) {
        char url[64];
        std::snprintf(url, sizeof url, "irvos-itp://IRVOS-D%02d", i);
        add_device(url);
    }
    // A device whose module reports no information (readiness 9 is sent as 7).
    platmod_device_change_t bare = irvos::testing::FakeModuleControl::change(PLATMOD_DEVICE_ADDED, "irvos-itp://IRVOS-BARE", 9);
    // Marks the information as absent, so the answer has no serial for this device and the handler
    // is not asked about its display.
    bare.info_valid = 0;
    fake_->report(&bare);
    ASSERT_TRUE(eventually([&] { return devmgr_device_exists(devmgr(), "irvos-itp://IRVOS-BARE"); }));

    const Client client = ready_client(0, 1, "");
    const std::optional<Received> answer = ask(client, 5, plain<vysp_request_list_devices>());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type(), VYSP_OP_TYPE_RESPONSE_LIST_DEVICES);
    EXPECT_EQ(answer->op_error(), VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(answer->devices.size(), 20u);
    std::map<std::string, vysp_device_info_t> listed;
    // Keyed by URL, so the checks below find their device without relying on its place in the
    // answer.
    for (const vysp_device_info_t& device : answer->devices) listed[device.url] = device;

    // Newest first: the bare device, then D21 down to D03.
    ASSERT_TRUE(listed.count("irvos-itp://IRVOS-BARE"));
    const vysp_device_info_t& bare_entry = listed["irvos-itp://IRVOS-BARE"];
    EXPECT_EQ(bare_entry.readiness, 7u);
    EXPECT_STREQ(bare_entry.serial_number, "");
    // The missing information costs a warning but not the entry: the device is still listed, with
    // an empty serial.
    EXPECT_TRUE(log_.has(request_line(kDeviceList, "warning", "Device info could not get for device irvos-itp://IRVOS-BARE!")));
    // The bare device and D21 down to D03 are 1 + 19 = 20 entries, so D02, D01 and D00 are left
    // out.
    EXPECT_FALSE(listed.count("irvos-itp://IRVOS-D00"));
    const vysp_device_info_t& d21 = listed["irvos-itp://IRVOS-D21"];
    EXPECT_STREQ(d21.serial_number, "MRV40-000000001");
    EXPECT_STREQ(d21.model, "MRV40");
    EXPECT_EQ(d21.readiness, 3u);
    // A handler exists but has no entry for D21, which is a failed lookup and not an unavailable
    // feature.
    EXPECT_EQ(d21.display_info_state, VYSP_DISPLAY_INFO_STATE_LOOKUP_FAILED);
    // 20 devices are listed and the bare one is skipped, which leaves 19 questions.
    EXPECT_EQ(handlers_.display_info2_asked.size(), 19u);  // every device with information
    // The second value is the serial number: the handler is given it along with the URL.
    EXPECT_EQ(handlers_.display_info2_asked[0].second, "MRV40-000000001");
}

// Takes a single device through the four display states. Which one is sent depends on whether
// there is a handler, whether it succeeds, and whether the bounds it gives are valid.
TEST_F(ServiceCoreTest, DisplayStatesOfTheDeviceList) {
    struct Case {
        const char* name;
        // Without a value there is no handler at all; an empty map is a handler that finds no
        // display for the device.
        std::optional<std::map<std::string, vys_display_info_t>> handler;
        vysp_display_info_state_t state;
        vysp_display_info_t expected;
    };
    const vys_display_info_t bounded{"7", {600, 340}, VYS_VALIDITY_VALID, {-1920, 0, 1920, 1080}};
    // The bounds are filled in but marked invalid. The expected zeros show that they are cleared
    // and not passed on.
    const vys_display_info_t unbounded{"8", {500, 300}, VYS_VALIDITY_INVALID, {1, 2, 3, 4}};
    const Case cases[] = {
        {"no handler", std::nullopt, VYSP_DISPLAY_INFO_STATE_UNAVAILABLE, {}},
        {"handler fails", std::map<std::string, vys_display_info_t>{}, VYSP_DISPLAY_INFO_STATE_LOOKUP_FAILED, {}},
        {"without bounds", std::map<std::string, vys_display_info_t>{{kDevice, unbounded}},
         VYSP_DISPLAY_INFO_STATE_NO_VIRTUAL_BOUNDS, {"8", 500, 300, 0, {0, 0, 0, 0}}},
        {"with bounds", std::map<std::string, vys_display_info_t>{{kDevice, bounded}},
         VYSP_DISPLAY_INFO_STATE_WITH_VIRTUAL_BOUNDS, {"7", 600, 340, 1, {-1920, 0, 1920, 1080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler is set before the core is created, so each case needs a core of its own.
        handlers_.display_info2 = c.handler;
        create();
        add_device(kDevice);
        const Client client = ready_client(0, 1, "");
        const std::optional<Received> answer = ask(client, 2, plain<vysp_request_list_devices>());
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->devices.size(), 1u);
        const vysp_device_info_t& device = answer->devices[0];
        EXPECT_EQ(device.display_info_state, c.state);
        // Compared in every case: when no display was found, the text and the numbers must be
        // empty and 0.
        EXPECT_STREQ(device.display_info.display_id, c.expected.display_id);
        EXPECT_EQ(device.display_info.physical_size_mm_x, c.expected.physical_size_mm_x);
        EXPECT_EQ(device.display_info.physical_size_mm_y, c.expected.physical_size_mm_y);
        EXPECT_EQ(device.display_info.virtual_bounds_validity, c.expected.virtual_bounds_validity);
        // The left edge is negative in the last case, -1920, so a loss of the sign on the way
        // would show here.
        EXPECT_EQ(device.display_info.virtual_bounds_px.left, c.expected.virtual_bounds_px.left);
        EXPECT_EQ(device.display_info.virtual_bounds_px.height, c.expected.virtual_bounds_px.height);
        vys_context_destroy(core_);
        // Cleared so that nothing goes on using the destroyed core; the next case fills it again.
        core_ = nullptr;
    }
}

// Runs six requests through the same three outcomes: no handler, a handler that answers false, and
// one that answers true. They give "not supported", "operation failed" and no error.
TEST_F(ServiceCoreTest, FeatureHandlersAnswerNotSupportedWhenMissingAndFailedWhenFalse) {
    struct Case {
        const char* name;
        // Sets the one handler the case is about. An empty optional leaves it out, and otherwise
        // the value is what the handler will answer.
        std::function<void(FeatureHandlers&, std::optional<bool>)> set;
        Request request;
        uint32_t answer_type;
        std::string missing_line;  // info
        std::string failed_line;   // warning
    };
    const Case cases[] = {
        {"display information", [](FeatureHandlers& h, std::optional<bool> r) { h.display_info = r; },
         plain<vysp_request_get_display_info>(), VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO,
         "display info is not supported!", "Display info could not get for client 0!"},
        {"configuration tool", [](FeatureHandlers& h, std::optional<bool> r) { h.config_tool = r; },
         [](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
             return vysp_request_launch_config_tool(c, id, 4, s, u);
         },
         VYSP_OP_TYPE_RESPONSE_LAUNCH_CONFIG_TOOL, "Config tool is not supported!",
         "Config tool could not get for client 0!"},
        {"profile list", [](FeatureHandlers& h, std::optional<bool> r) { h.profiles = r; },
         plain<vysp_request_list_profiles>(), VYSP_OP_TYPE_RESPONSE_LIST_PROFILES, "List profiles is not supported!",
         "List profiles could not get for client 0!"},
        {"current profile", [](FeatureHandlers& h, std::optional<bool> r) { h.current_profile = r; },
         plain<vysp_request_get_current_profile>(), VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE,
         "Get current profile is not supported!", "Current profile could not get for client 0!"},
        {"set profile", [](FeatureHandlers& h, std::optional<bool> r) { h.set_profile = r; },
         [](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
             const vysp_profile_t profile{"Anna", 1, 0};
             return vysp_request_set_current_profile(c, id, &profile, s, u);
         },
         VYSP_OP_TYPE_RESPONSE_SET_CURRENT_PROFILE, "Set current profile is not supported!",
         "Current profile could not set for client 0!"},
        {"firmware permission", [](FeatureHandlers& h, std::optional<bool> r) { h.set_fw = r; },
         [](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
             return vysp_request_set_fw_upgrade_allowed(c, id, 1, s, u);
         },
         VYSP_OP_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED, "Set firmware upgrade allowed is not supported!",
         "Firmware upgrade allowed could not set for client 0!"},
    };
    for (const Case& c : cases) {
        for (const std::optional<bool> result : {std::optional<bool>{}, std::optional<bool>{false},
                                                 std::optional<bool>{true}}) {
            SCOPED_TRACE(std::string(c.name) + (result ? (*result ? " true" : " false") : " missing"));
            // Starts from no handlers at all, so an answer cannot come from one that an earlier
            // case put in.
            handlers_ = FeatureHandlers{};
            c.set(handlers_, result);
            // The lines are searched by their text. A line from an earlier pass would otherwise
            // satisfy the checks below.
            log_.clear();
            create();
            add_device(kDevice);
            const Client client = ready_client(0, 1, kDevice);
            const std::optional<Received> answer = ask(client, 9, c.request);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->type(), c.answer_type);
            EXPECT_EQ(answer->id(), 9u);
            // The order of the tests matters: the optional is looked into only after it is known
            // to hold a value.
            const vysp_op_error_t expected = !result ? VYSP_OP_ERROR_NOT_SUPPORTED
                                             : *result ? VYSP_OP_ERROR_NO_ERROR
                                                       : VYSP_OP_ERROR_OPERATION_FAILED;
            EXPECT_EQ(answer->op_error(), expected);
            // The file expected in the line is worked out from the case's name: the three names
            // with "profile" in them belong to profile_requests.cpp. A new or renamed case has to
            // keep to that.
            const char* file = std::string(c.name).find("profile") != std::string::npos ? "profile_requests.cpp"
                                                                                          : kFeatures;
            if (!result) {
                EXPECT_EQ(log_.level_of(request_line(file, "info", c.missing_line)), VYS_LOG_LEVEL_INFO);
            }
            // An empty optional does not equal false, so this is the failing handler alone and not
            // the missing one.
            if (result == false) {
                EXPECT_EQ(log_.level_of(request_line(file, "warning", c.failed_line)), VYS_LOG_LEVEL_WARNING);
            }
            vys_context_destroy(core_);
            core_ = nullptr;
        }
    }
}

// Looks at what the handlers receive and not at the answers: the URL the client was initialized
// with, and values brought into range where the request exceeds it.
TEST_F(ServiceCoreTest, FeatureHandlersAreHandedTheClientsDeviceAndClampedValues) {
    handlers_.display_info = true;
    handlers_.config_tool = true;
    handlers_.set_profile = true;
    handlers_.set_fw = true;
    create();
    add_device(kDevice);
    const Client client = ready_client(0, 1, kDevice);

    const std::optional<Received> display = ask(client, 2, plain<vysp_request_get_display_info>());
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->text, "16843009");
    EXPECT_EQ(display->message.payload.response_get_display_info.physical_size_mm_x, 520u);
    EXPECT_EQ(display->message.payload.response_get_display_info.physical_size_mm_y, 320u);
    // The request itself names no device; the URL comes from the client's initialize.
    EXPECT_EQ(handlers_.display_info_urls, std::vector<std::string>{kDevice});

    // One value that is passed on as it is and one beyond the range: 5 arrives as 5, while 9
    // arrives as 3.
    for (uint32_t tool : {5u, 9u}) {
        ask(client, 3, [tool](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
            return vysp_request_launch_config_tool(c, id, tool, s, u);
        });
    }
    EXPECT_EQ(handlers_.launched,
              (std::vector<std::pair<std::string, vys_config_tool_t>>{{kDevice, 5}, {kDevice, 3}}));

    // The parser hands a correction above 2 as 0 already; the core keeps the name's first 63.
    const std::string long_name(80, 'n');
    ask(client, 4, [&](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
        vysp_profile_t profile{};
        // Copies one byte less than the field holds. The profile was zeroed, so the last byte
        // stays as the terminator.
        std::memcpy(profile.name, long_name.data(), sizeof profile.name - 1);
        // The highest correction that is kept; it has to come through unchanged, which is checked
        // below.
        profile.correction = 2;
        profile.tracked_eyes = 1;
        return vysp_request_set_current_profile(c, id, &profile, s, u);
    });
    ASSERT_EQ(handlers_.profiles_set.size(), 1u);
    // 80 characters were prepared and 63 arrive, the most the field can carry besides its
    // terminator.
    EXPECT_EQ(std::string(handlers_.profiles_set[0].name), long_name.substr(0, 63));
    EXPECT_EQ(handlers_.profiles_set[0].correction, 2u);
    EXPECT_EQ(handlers_.profiles_set[0].tracked_eyes, 1u);

    // Sent with both values, so a handler that was handed a fixed answer would be noticed.
    for (uint32_t allowed : {1u, 0u}) {
        ask(client, 5, [allowed](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
            return vysp_request_set_fw_upgrade_allowed(c, id, allowed, s, u);
        });
    }
    EXPECT_EQ(handlers_.fw_set, (std::vector<bool>{true, false}));
}

// Covers the limits on data coming from the engine's handlers: the number of profiles, corrections
// out of range, and a name without a terminator.
TEST_F(ServiceCoreTest, ProfilesAreListedUpToTenWithTheirValuesClamped) {
    // The handler fills the list and still answers false, so the test sees that the failure and
    // the gathered profiles go out together.
    handlers_.profiles = false;
    handlers_.current_profile = true;
    // Twelve profiles for an answer that carries ten; "profile 10" and "profile 11" are the ones
    // left out.
    for (int i = 0; i < 12; ++i) {
        vys_profile_t profile{};
        std::snprintf(profile.name, sizeof profile.name, "profile %d", i);
        // The first profile alone has a correction out of range. It is expected as 0 in the
        // answer, and the profile itself is kept.
        profile.correction = i == 0 ? 5 : 1;
        profile.tracked_eyes = 2;
        handlers_.profile_list.push_back(profile);
    }
    // Fills the whole field, so the code that copies the name must stop at the field's end and not
    // look for a zero. 63 characters and a terminator are expected in the answer.
    std::memset(handlers_.current.name, 'c', sizeof handlers_.current.name);  // no terminator
    handlers_.current.correction = 7;
    handlers_.current.tracked_eyes = 1;
    create();
    // The empty URL shows that the profile requests need no device.
    const Client client = ready_client(0, 1, "");

    const std::optional<Received> list = ask(client, 2, plain<vysp_request_list_profiles>());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->op_error(), VYSP_OP_ERROR_OPERATION_FAILED);  // the handler answered false
    ASSERT_EQ(list->profiles.size(), 10u);                        // what it gathered still goes
    EXPECT_STREQ(list->profiles[0].name, "profile 0");
    EXPECT_EQ(list->profiles[0].correction, 0u);
    EXPECT_STREQ(list->profiles[9].name, "profile 9");
    EXPECT_EQ(list->profiles[9].tracked_eyes, 2u);

    const std::optional<Received> current = ask(client, 3, plain<vysp_request_get_current_profile>());
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->op_error(), VYSP_OP_ERROR_NO_ERROR);
    EXPECT_EQ(std::string(current->profile.name), std::string(63, 'c'));
    // The 7 set above has become 0, the same treatment as for the profiles of the list.
    EXPECT_EQ(current->profile.correction, 0u);
    EXPECT_EQ(current->profile.tracked_eyes, 1u);
}

// A client's report is passed to the listeners as one call per stream, the started ones before the
// stopped ones, under the pid of the client.
TEST_F(ServiceCoreTest, StreamStatusReportsReachTheListenersWithUnknownStreamsAsZero) {
    create();
    add_device(kDevice);
    const Client client = ready_client(0, 1, kDevice);
    const std::optional<Received> answer =
        ask(client, 6, [](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
            // Stream 1 reaches the listeners as 1. The number 20 is not a known stream and reaches
            // them as 0; it is not dropped.
            const vysp_stream_t started[] = {1, 20};
            // A known stream again, so 13 is expected unchanged in the "unsubscribed" entry.
            const vysp_stream_t stopped[] = {13};
            return vysp_request_notify_stream_status(c, id, started, 2, stopped, 1, s, u);
        });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type(), VYSP_OP_TYPE_RESPONSE_NOTIFY_STREAM_STATUS);
    EXPECT_EQ(answer->id(), 6u);
    EXPECT_EQ(listener_calls_.all(), (std::vector<std::string>{"connect 4242", "subscribed 4242 1",
                                                               "subscribed 4242 0", "unsubscribed 4242 13"}));
}

// A message without an operation is answered with its own id before the client is ended, in
// contrast to the requests of the next test.
TEST_F(ServiceCoreTest, AnUnknownTypeGetsTheInvalidOperationAndEndsTheClient) {
    create();
    add_device(kDevice);
    const Client client = ready_client(0, 1, kDevice);
    // A running stream makes the end of the client visible in the module: its count has to fall to
    // 0 below.
    ASSERT_EQ(ask(client, 2, plain<vysp_request_gaze_point_start>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
    // A message with no operation, as the schema writes it: the parser hands it on as type 0.
    flatbuffers::FlatBufferBuilder builder;
    // The builders cannot make such a message, so it is written with the schema directly. The id
    // 77 is there to be found again in the answer.
    builder.Finish(flatbuf::Createmessage(builder, 77, flatbuf::op_union_NONE, 0));
    const std::vector<uint8_t> payload(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    // The error goes back to the caller of the data call as well, so the connection is refused on
    // both sides of the exchange.
    EXPECT_EQ(send_bytes(client, framed(payload)), VYS_ERROR_UNKNOWN_COMMAND);
    const std::vector<Received> answers = sent_.on(client.command_connection());
    ASSERT_FALSE(answers.empty());
    // The last answer is the one looked at, as those to the initialize and the gaze start came
    // before it on the same connection.
    EXPECT_EQ(answers.back().type(), VYSP_OP_TYPE_INVALID_OPERATION);
    EXPECT_EQ(answers.back().id(), 77u);
    EXPECT_EQ(answers.back().op_error(), VYSP_OP_ERROR_INVALID_OPERATION);
    EXPECT_TRUE(log_.has(request_line(kHandler, "warning", "Unknown Command received from client_id : 0!")));
    // No clean-up pass was run: the stream is taken out as part of ending the client.
    EXPECT_EQ(counts(kDevice, PLATMOD_STREAM_GAZE_POINT).subscribed, 0u);
    EXPECT_EQ(send(client, 3, plain<vysp_request_list_devices>()), VYS_ERROR_CONNECTION_FAILED);
}

// These messages are well formed and have a type the parser knows, but the core has no handler for
// them. The client gets no answer and learns of it by losing its connection.
TEST_F(ServiceCoreTest, RequestsTheEngineDoesNotServeGetNoAnswerAndEndTheClient) {
    create();
    struct Case {
        const char* name;
        Request request;
        // The number of the operation type as it appears in the warning, 28 for the wearable start
        // and 12 for the answer.
        int type;
    };
    const Case cases[] = {
        {"wearable start", plain<vysp_request_wearable_start>(), 28},
        {"an answer", [](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
             return vysp_response_gaze_point_start(c, id, 0, s, u);
         }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Client client = ready_client(0, 1, "");
        // The initialize has already been answered on this connection, so silence means an
        // unchanged count and not a count of 0.
        const size_t before = sent_.count(client.command_connection());
        // The error is returned although nothing is sent to the client, so the caller of the data
        // call can tell what happened.
        EXPECT_EQ(send(client, 2, c.request), VYS_ERROR_UNKNOWN_COMMAND);
        EXPECT_EQ(sent_.count(client.command_connection()), before);
        EXPECT_TRUE(log_.has(request_line(
            kHandler, "warning", "Unknown Command " + std::to_string(c.type) + " could not handled from client_id : 0!")));
        EXPECT_EQ(send(client, 3, plain<vysp_request_list_devices>()), VYS_ERROR_CONNECTION_FAILED);
        // The command connection ended with the error. The subscription connection is closed here,
        // and the pass then frees the ids 0 and 1 for the next case.
        vys_on_disconnect(core_, 1, 2);
        ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    }
}

}  // namespace
}  // namespace irvos::vys::testing
