// The service core's life and its clients: creation, capacity, handles and generations, the
// deferred clean-up of disconnected clients and the end of a client that sends bad bytes.
#include <thread>

#include "vys/src/service/tests/service_fixture.h"

namespace irvos::vys::testing {
namespace {

// The source file name handed to line() for each expected log entry, beside the level, the message
// and the function name.
constexpr const char* kCore = "vy_service_core.cpp";

// These three fit the protocol's request functions to the one shape that ask() and send() take, so
// a test only picks a request and an id. The send function and its user value are passed through
// unchanged, which lets the fixture decide where the encoded bytes go.
Request gaze_start = [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
    return vysp_request_gaze_point_start(context, id, send, user);
};
Request head_pose_start = [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
    return vysp_request_headpose_start(context, id, send, user);
};
Request list_devices = [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
    return vysp_request_list_devices(context, id, send, user);
};

TEST_F(ServiceCoreTest, CreationRefusesMissingArgumentsWithItsLine) {
    vys_event_listeners_t listeners{};
    vys_feature_handlers_t handlers{};
    vys_data_sender_t sender = sent_.sender();
    const vys_custom_log_t log = log_.log();
    const std::string path = folder_.path().string();
    struct Case {
        const char* name;
        const vys_custom_log_t* log;
        int32_t capacity;
        const vys_event_listeners_t* listeners;
        std::string line;  // empty: no line
    };
    // Each case spoils one argument and keeps the others valid, so the refusal can only come from
    // that one. Without a log there is nowhere to write, hence the empty line for that case.
    const Case cases[] = {
        {"no log", nullptr, 4, &listeners, ""},
        {"no listeners", &log, 4, nullptr, "[FATAL] Invalid parameter context: "},
        {"capacity 0", &log, 0, &listeners, "Invalid client capacity : client_capacity 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        // Starts as null, so the check after the call shows that a refused creation stores no
        // context in the out parameter.
        vys_context_t* made = nullptr;
        EXPECT_EQ(vys_context_create(&made, c.capacity, c.listeners, &handlers, c.log, &sender, path.c_str()),
                  VYS_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(made, nullptr);
        if (c.line.empty()) {
            EXPECT_EQ(log_.size(), 0u);
        } else {
            // This has to be an ASSERT: the next checks read entries()[0], which must not be
            // touched when nothing was logged.
            ASSERT_EQ(log_.size(), 1u);
            EXPECT_NE(log_.entries()[0].second.find(c.line), std::string::npos) << log_.all();
            // The level is plain error even where the text itself carries "[FATAL]".
            EXPECT_EQ(log_.entries()[0].first, VYS_LOG_LEVEL_ERROR);
        }
    }
}

TEST_F(ServiceCoreTest, TheFirmwarePermissionIsAskedOnceAtCreation) {
    struct Case {
        // Three states: nullopt stands for no handler at all, which the module sees as allowed
        // (1), while false and true are the handler's own answers and arrive as 0 and 1.
        std::optional<bool> handler;
        int64_t module_sees;
    };
    for (const Case c : {Case{std::nullopt, 1}, Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.handler.has_value() ? (*c.handler ? "allowed" : "refused") : "no handler");
        // Must be set before create(), because the permission is asked during creation and a later
        // change would not reach the module.
        handlers_.fw_allowed_at_start = c.handler;
        create();
        EXPECT_EQ(fake_->fw_upgrade_allowed(), c.module_sees);
        vys_context_destroy(core_);
        // Clears the pointer to the destroyed context, so that nothing uses it before the next
        // round's create() makes a new one.
        core_ = nullptr;
    }
}

TEST(ServiceCoreErrorNames, AreTheCodesNamesWithAFallbackOfTheCallingThread) {
    EXPECT_STREQ(string_from_vys_error(VYS_ERROR_NO_ERROR), "VYS_ERROR_NO_ERROR");
    EXPECT_STREQ(string_from_vys_error(VYS_ERROR_CLIENT_FAILED), "VYS_ERROR_CLIENT_FAILED");
    EXPECT_STREQ(string_from_vys_error(VYS_ERROR_DEVMGR_ERROR), "VYS_ERROR_DEVMGR_ERROR");
    EXPECT_STREQ(string_from_vysp_error(VYSP_ERROR_INVALID_DATA), "VYSP_ERROR_INVALID_DATA");
    // This pointer is kept while another thread formats a different unknown code. With one buffer
    // for all threads it would then read 0x2a instead of 0xd, which is 13 in hex.
    const char* mine = string_from_vys_error(13);
    std::string theirs;
    // The text is copied into a std::string inside the thread, since storage belonging to that
    // thread must not be read after it has ended. The join comes before the comparison, so there
    // is no race on the copy.
    std::thread([&] { theirs = string_from_vysp_error(static_cast<vysp_error_t>(0x2a)); }).join();
    EXPECT_STREQ(mine, "Undefined irvos error (0xd).");
    EXPECT_EQ(theirs, "Undefined irvos error (0x2a).");
}

TEST_F(ServiceCoreTest, WithCapacityOneASecondCommandConnectionIsRefusedAndTheFirstIsServed) {
    create(1);
    add_device(kDevice);
    const Client first = ready_client(0, 1, kDevice);
    EXPECT_EQ(vys_on_command_connect(core_, 2, 2, 77), VYS_ERROR_ALLOCATION_FAILED);
    EXPECT_TRUE(log_.has(line(kCore, "warning", " Allocation failed on command_clients! Full capacity",
                              "vys_on_command_connect")))
        << log_.all();
    // The first client also holds the only subscription slot, so this table is full as well and
    // refuses in the same way.
    EXPECT_EQ(vys_on_subscription_connect(core_, 3, 2), VYS_ERROR_ALLOCATION_FAILED);
    // Nothing of the refused ones remains: data on them finds no client, the first is served.
    EXPECT_EQ(vys_on_data(core_, 2, 2, "x", 1), VYS_ERROR_CONNECTION_FAILED);
    const std::optional<Received> answer = ask(first, 2, gaze_start);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->op_error(), VYSP_OP_ERROR_NO_ERROR);
    // The single entry shows that the listener is told of accepted clients only: the refused
    // connection left no "connect 77".
    EXPECT_EQ(listener_calls_.all(), std::vector<std::string>{"connect 4242"});
}

TEST_F(ServiceCoreTest, ADisconnectIsActedOnAtTheNextPassAndUntilThenTheClientIsServed) {
    create();
    add_device(kDevice);
    const Client client = ready_client(0, 1, kDevice);
    // Reporting the disconnect only queues it. The request that follows is still answered, because
    // the client keeps its slot until the pass below.
    ASSERT_EQ(vys_on_disconnect(core_, client.commands, client.server), VYS_ERROR_NO_ERROR);
    ASSERT_TRUE(ask(client, 2, list_devices).has_value());

    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    // Uses send() rather than ask(), as the result of the data call itself is what counts here and
    // no answer can come.
    EXPECT_EQ(send(client, 3, list_devices), VYS_ERROR_CONNECTION_FAILED);
    EXPECT_TRUE(log_.has(line(kCore, "warning", "Command client 0 could not be found!", "vys_on_data")));
    EXPECT_EQ(listener_calls_.all(), (std::vector<std::string>{"connect 4242", "disconnect 4242"}));
}

TEST_F(ServiceCoreTest, ASlotUsedAgainHasALargerGenerationAndMessagesToTheOldHandleAreDropped) {
    create(1);
    add_device(kDevice);
    const Client old_client = ready_client(0, 1, kDevice);
    const uint64_t old_handle = subscription_handle(old_client);
    // Only the subscription connection is reported, yet the clean-up frees the command client too.
    // With a capacity of one, the next ready_client() could not connect otherwise.
    ASSERT_EQ(vys_on_disconnect(core_, old_client.subscriptions, old_client.server), VYS_ERROR_NO_ERROR);
    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);

    const Client client = ready_client(0, 1, kDevice);
    const uint64_t handle = subscription_handle(client);
    // With one slot the index has to repeat, so the generation is all that tells the two handles
    // apart.
    EXPECT_EQ(handle_index(handle), handle_index(old_handle));
    EXPECT_GT(handle_generation(handle), handle_generation(old_handle));

    // Emptied here so that the last check covers just the two deliveries: a message for an old
    // handle is dropped without a log line.
    log_.clear();
    const devmgr_gaze_point_sample_t sample{1'000, true, 0.5F, 0.5F};
    // Plays a sample that arrives late for the client that has gone. The new client has the same
    // connection ids, so a lookup by index alone would deliver it there and the count would be 1.
    vys_gaze_point_receiver(&sample, core_, old_handle);
    EXPECT_EQ(sent_.count(client.subscription_connection()), 0u);
    vys_gaze_point_receiver(&sample, core_, handle);
    EXPECT_EQ(sent_.count(client.subscription_connection()), 1u);
    EXPECT_EQ(log_.size(), 0u) << log_.all();
}

TEST_F(ServiceCoreTest, AConnectionIdGivenAgainBeforeTheCleanUpReachesOnlyTheNewClient) {
    create();
    add_device(kDevice);
    const Client old_client = ready_client(0, 1, kDevice);
    ASSERT_EQ(ask(old_client, 2, gaze_start)->op_error(), VYSP_OP_ERROR_NO_ERROR);
    // Both connections of the old client are now queued, but its slots and its gaze subscription
    // remain until the pass.
    ASSERT_EQ(vys_on_disconnect(core_, 0, 2), VYS_ERROR_NO_ERROR);
    ASSERT_EQ(vys_on_disconnect(core_, 1, 2), VYS_ERROR_NO_ERROR);

    // The server hands both ids to a new client before the clean-up pass.
    const Client client = connect(0, 1, 2, 5151);
    // The old client was initialized under these same ids and still waits for its clean-up, so the
    // lookup has to pass over it and find the new, uninitialized one.
    const std::optional<Received> before_initialize = ask(client, 1, gaze_start);
    ASSERT_TRUE(before_initialize.has_value());
    EXPECT_EQ(before_initialize->op_error(), VYSP_OP_ERROR_CLIENT_NOT_FOUND);  // not the old client's answer

    // The queued reports name ids that now belong to the new client as well. The pass must remove
    // the old client only, which the successful initialize() afterwards confirms.
    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    EXPECT_EQ(counts(kDevice, PLATMOD_STREAM_GAZE_POINT).subscribed, 0u);
    const std::optional<Received> answer = initialize(client, kDevice, 2);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->op_error(), VYSP_OP_ERROR_NO_ERROR);
    // The order follows from the delay: the new client connects before the pass, and the old one's
    // disconnect is announced during it.
    EXPECT_EQ(listener_calls_.all(), (std::vector<std::string>{"connect 4242", "connect 5151", "disconnect 4242"}));
}

TEST_F(ServiceCoreTest, CleanUpUndoesTheSubscriptionsBeforeTheDisconnectListener) {
    create();
    add_device(kDevice);
    const Client client = ready_client(0, 1, kDevice);
    ASSERT_EQ(ask(client, 2, gaze_start)->op_error(), VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(ask(client, 3, head_pose_start)->op_error(), VYSP_OP_ERROR_NO_ERROR);
    std::vector<uint32_t> subscribed_at_disconnect;
    // Takes the counts inside the callback, because after the pass they would be zero whichever
    // came first. The vector starts empty, so finding {0, 0} also proves that the listener ran.
    listener_calls_.on_disconnect = [&](uint32_t) {
        subscribed_at_disconnect = {counts(kDevice, PLATMOD_STREAM_HEAD_POSE).subscribed,
                                    counts(kDevice, PLATMOD_STREAM_GAZE_POINT).subscribed};
    };
    ASSERT_EQ(vys_on_disconnect(core_, client.commands, client.server), VYS_ERROR_NO_ERROR);
    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    EXPECT_EQ(subscribed_at_disconnect, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(listener_calls_.all(), (std::vector<std::string>{"connect 4242", "disconnect 4242"}));
    // The subscription connection went with it: a later report of its disconnect finds nothing.
    ASSERT_EQ(vys_on_disconnect(core_, client.subscriptions, client.server), VYS_ERROR_NO_ERROR);
    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    // Still one connect and one disconnect, so the late report caused no second announcement.
    EXPECT_EQ(listener_calls_.all().size(), 2u);
}

TEST_F(ServiceCoreTest, ASubscriptionConnectionWithoutItsCommandClientGoesWithoutAListenerCall) {
    create(1);
    add_device(kDevice);
    const Client client = ready_client(0, 1, kDevice);
    ASSERT_EQ(ask(client, 2, gaze_start)->op_error(), VYSP_OP_ERROR_NO_ERROR);
    // The malformed frame ends the command client at once; its subscription connection is reported later.
    ASSERT_EQ(send_bytes(client, framed({1, 2, 3, 4})), VYS_ERROR_CONNECTION_FAILED);
    // Taken after the bad frame, so it already holds the calls made by that; the comparison below
    // then shows that the pass adds none.
    const std::vector<std::string> calls = listener_calls_.all();
    ASSERT_EQ(vys_on_disconnect(core_, client.subscriptions, client.server), VYS_ERROR_NO_ERROR);
    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
    EXPECT_EQ(listener_calls_.all(), calls);
    // Both slots are free again.
    ready_client(0, 1, kDevice);
}

TEST_F(ServiceCoreTest, AMalformedFrameEndsThatClientOnly) {
    create();
    add_device(kDevice);
    const Client bad = ready_client(0, 1, kDevice);
    // Shares the device with the bad client, so ending one has to lower the stream's subscriber
    // count from two to one and not stop the stream.
    const Client good = ready_client(2, 3, kDevice);
    ASSERT_EQ(ask(bad, 2, gaze_start)->op_error(), VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(ask(good, 2, gaze_start)->op_error(), VYSP_OP_ERROR_NO_ERROR);

    EXPECT_EQ(send_bytes(bad, framed({0xde, 0xad, 0xbe, 0xef})), VYS_ERROR_CONNECTION_FAILED);
    EXPECT_TRUE(log_.has(line(kCore, "warning", "vysp error : VYSP_ERROR_INVALID_DATA", "vys_on_data")))
        << log_.all();
    // No pass has run here: unlike a reported disconnect, a malformed frame ends the client and
    // calls the listener within vys_on_data itself.
    EXPECT_EQ(listener_calls_.all().back(), "disconnect 4242");
    // The good client's gaze stream goes on; the bad one's subscriber is gone.
    EXPECT_EQ(counts(kDevice, PLATMOD_STREAM_GAZE_POINT).subscribed, 1u);
    const platmod_gaze_point_t point{1'000, 1, {0.25F, 0.75F}};
    ASSERT_EQ(fake_->gaze(kDevice.c_str(), &point), 1);
    // Waiting for the good client's message first gives the zero below its meaning, as the report
    // has been sent out by then.
    ASSERT_TRUE(sent_.wait_for(good.subscription_connection(), 1));
    EXPECT_EQ(sent_.count(bad.subscription_connection()), 0u);
    EXPECT_TRUE(ask(good, 3, list_devices).has_value());
}

TEST_F(ServiceCoreTest, DisconnectsNeverOverflowTheQueueWhateverTheServersReport) {
    create(1);
    add_device(kDevice);
    // Repeating shows that each pass leaves the queue and the slots free. With a capacity of one,
    // ready_client() in the second round needs both slots back.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const Client client = ready_client(0, 1, kDevice);
        ASSERT_EQ(ask(client, 2, gaze_start)->op_error(), VYSP_OP_ERROR_NO_ERROR);
        // A refused connection, both of the client's, and each of them again.
        EXPECT_EQ(vys_on_command_connect(core_, 5, 2, 1), VYS_ERROR_ALLOCATION_FAILED);
        // Six reports for one client with two connections: id 5 was never accepted, and 0 and 1
        // each come twice. Every report must return no error, so repeated and unknown ids may not
        // use up the queue.
        for (int32_t id : {5, 0, 1, 0, 1, 5}) EXPECT_EQ(vys_on_disconnect(core_, id, 2), VYS_ERROR_NO_ERROR);
        ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);
        EXPECT_EQ(counts(kDevice, PLATMOD_STREAM_GAZE_POINT).subscribed, 0u);
    }
    // A negative id is the exception: it is refused at once and logged, not quietly accepted like
    // the unknown id 5.
    EXPECT_EQ(vys_on_disconnect(core_, -1, 2), VYS_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(log_.has(line(kCore, "error", "Invalid parameter client_id : -1", "vys_on_disconnect")));
}

TEST_F(ServiceCoreTest, DataOfMissingOrEmptyArgumentsIsRefused) {
    create();
    // Connecting without initialize() is enough, since none of the calls below gets as far as a
    // request.
    const Client client = connect(0, 1);
    EXPECT_EQ(vys_on_data(core_, client.commands, client.server, nullptr, 4), VYS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vys_on_data(core_, -3, client.server, "x", 1), VYS_ERROR_INVALID_PARAMETER);
    const std::string last = log_.entries().back().second;
    // The entry is matched in two pieces because the data pointer's address stands between them
    // and differs from run to run.
    EXPECT_NE(last.find("error \"[FATAL] Invalid parameter data : 0x"), std::string::npos) << last;
    EXPECT_NE(last.find(" client_id : -3 size : 1\" in function \"vys_on_data\""), std::string::npos) << last;
    // Bytes on a subscription connection find no command client.
    EXPECT_EQ(vys_on_data(core_, client.subscriptions, client.server, "x", 1), VYS_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(vys_on_data(nullptr, 0, 2, "x", 1), VYS_ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace irvos::vys::testing
