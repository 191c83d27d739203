// The service core behind the socket server, reached over the real service socket by clients
// made of the transport and the vysp codec: capacity, a malformed frame among good ones, a
// second initialize, and a dropped subscriber's index taken by a fresh connection.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "modules/tracker/modules/transport/internal/transport_socket.h"
#include "vys/src/service/tests/engine_core_server.h"
#include "vys/src/sock_srv/tests/raw_client.h"

namespace irvos::vys::testing {
namespace {

using irvos::testing::fake_engine::VyspCodec;

// One connection's received messages, parsed as bytes arrive.
class Inbox {
public:
    explicit Inbox(RawClient& connection) : connection_(connection) {}

    std::optional<Received> next() {
        while (received_.empty()) {
            const std::string bytes = connection_.read(1);
            if (bytes.empty()) return std::nullopt;
            vysp_parse_message(codec_.context(), bytes.data(), bytes.size(), keep, this);
        }
        Received first = received_.front();
        received_.pop_front();
        return first;
    }

private:
    static void keep(const vysp_message_t* message, void* self) {
        Received copy;
        copy.message = *message;
        static_cast<Inbox*>(self)->received_.push_back(copy);
    }
    RawClient& connection_;
    VyspCodec codec_;
    std::deque<Received> received_;
};

// A client's two connections.
struct RawServiceClient {
    RawClient commands;
    RawClient subscriptions;
    Inbox answers{commands};
    Inbox data{subscriptions};
    VyspCodec codec;

    bool connect() {
        return commands.connect(TRANSPORT_MODE_SERVICE_COMMANDS) == TRANSPORT_ERROR_NO_ERROR &&
               subscriptions.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS) == TRANSPORT_ERROR_NO_ERROR;
    }
    bool send(uint32_t id, const Request& request) {
        const std::vector<uint8_t> frame = codec.build([&](vysp_context_t* context, vysp_send_func_t s, void* u) {
            return request(context, id, s, u);
        });
        return commands.send(std::string(frame.begin(), frame.end()));
    }
    std::optional<Received> ask(uint32_t id, const Request& request) {
        if (!send(id, request)) return std::nullopt;
        return answers.next();
    }
    std::optional<Received> initialize(const std::string& url) {
        const auto subscription = static_cast<uint32_t>(subscriptions.id());
        return ask(1, [&](vysp_context_t* context, uint32_t id, vysp_send_func_t s, void* u) {
            return vysp_request_initialize(context, id, url.c_str(), subscription, s, u);
        });
    }
};

template <auto Builder>
Request plain() {
    return [](vysp_context_t* context, uint32_t id, vysp_send_func_t send, void* user) {
        return Builder(context, id, send, user);
    };
}

class ServiceSocket : public ::testing::Test {
protected:
    void start(int32_t capacity) {
        std::string error;
        ASSERT_TRUE(engine_.start(capacity, &error)) << error;
        ASSERT_TRUE(engine_.add_device(kDevice)) << engine_.log().all();
    }

    irvos::testing::TempRunDir run_dir_;
    EngineCoreServer engine_;
};

TEST_F(ServiceSocket, WithCapacityOneASecondCommandConnectionIsRefusedWhileTheFirstIsServed) {
    start(1);
    RawServiceClient first;
    ASSERT_TRUE(first.connect());
    const std::optional<Received> initialized = first.initialize("");
    ASSERT_TRUE(initialized.has_value()) << engine_.log().all();
    EXPECT_EQ(initialized->op_error(), VYSP_OP_ERROR_NO_ERROR);

    RawClient second;
    second.connect(TRANSPORT_MODE_SERVICE_COMMANDS);  // answered, then closed when the core refuses it
    EXPECT_EQ(second.read(1), "");
    EXPECT_TRUE(engine_.log().has(line("vy_service_core.cpp", "warning",
                                       " Allocation failed on command_clients! Full capacity", "vys_on_command_connect")));

    const std::optional<Received> listed = first.ask(2, plain<vysp_request_list_devices>());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->id(), 2u);
    EXPECT_EQ(listed->type(), VYSP_OP_TYPE_RESPONSE_LIST_DEVICES);
}

TEST_F(ServiceSocket, AMalformedFrameEndsThatClientAndTheOthersGoOn) {
    start(8);
    RawServiceClient bad;
    RawServiceClient good;
    for (RawServiceClient* client : {&bad, &good}) {
        ASSERT_TRUE(client->connect());
        ASSERT_EQ(client->initialize(kDevice)->op_error(), VYSP_OP_ERROR_NO_ERROR);
        ASSERT_EQ(client->ask(2, plain<vysp_request_gaze_point_start>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
    }
    const uint32_t bad_id = static_cast<uint32_t>(bad.commands.id());
    ASSERT_TRUE(bad.commands.send(std::string("vysp\x04\x00\x00\x00\x72\x79\x73\x70" "junk", 16)));
    ASSERT_TRUE(eventually([&] {
        return engine_.log().has(line("vy_service_core.cpp", "warning", "vysp error : VYSP_ERROR_INVALID_DATA",
                                      "vys_on_data"));
    })) << engine_.log().all();
    // The client's clean-up follows the line, in the server's next pass.
    const std::string disconnected = "disconnect " + std::to_string(getpid());
    EXPECT_TRUE(eventually([&] { return engine_.listener_calls().all().back() == disconnected; }))
        << engine_.listener_calls().all().back();

    const platmod_gaze_point_t point{77, 1, {0.5F, 0.25F}};
    ASSERT_EQ(engine_.module().gaze(kDevice.c_str(), &point), 1);
    const std::optional<Received> sample = good.data.next();
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->type(), VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT);
    EXPECT_EQ(sample->id(), 1u);
    EXPECT_EQ(sample->message.payload.gaze_point.timestamp_us, 77);
    ASSERT_TRUE(good.ask(3, plain<vysp_request_list_devices>()).has_value());

    // The bad client's requests find no client any more.
    ASSERT_TRUE(bad.send(3, plain<vysp_request_list_devices>()));
    EXPECT_TRUE(eventually([&] {
        return engine_.log().has(line("vy_service_core.cpp", "warning",
                                      "Command client " + std::to_string(bad_id) + " could not be found!", "vys_on_data"));
    }));
}

// A command connection is initialized once: a second initialize, to another device, is refused
// and leaves the first one's stream to end with the client.
TEST_F(ServiceSocket, ASecondInitializeIsRefusedAndTheFirstDevicesStreamEndsWithTheClient) {
    start(8);
    ASSERT_TRUE(engine_.add_device(kOtherDevice));
    auto client = std::make_unique<RawServiceClient>();
    ASSERT_TRUE(client->connect());
    ASSERT_EQ(client->initialize(kDevice)->op_error(), VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(client->ask(2, plain<vysp_request_gaze_point_start>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(engine_.module().counts(kDevice.c_str(), PLATMOD_STREAM_GAZE_POINT).subscribed, 1u);

    RawClient other_subscriptions;
    ASSERT_EQ(other_subscriptions.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS), TRANSPORT_ERROR_NO_ERROR);
    const auto other_id = static_cast<uint32_t>(other_subscriptions.id());
    const std::optional<Received> again =
        client->ask(3, [&](vysp_context_t* context, uint32_t id, vysp_send_func_t s, void* u) {
            return vysp_request_initialize(context, id, kOtherDevice.c_str(), other_id, s, u);
        });
    ASSERT_TRUE(again.has_value()) << engine_.log().all();
    EXPECT_EQ(again->op_error(), VYSP_OP_ERROR_INVALID_OPERATION);
    EXPECT_TRUE(engine_.log().has(line("initialize_request.cpp", "info",
                                       "Client " + std::to_string(client->commands.id()) + " already initialized!",
                                       "command_data_handler")))
        << engine_.log().all();

    // The client still has its first device's gaze, on its first subscription connection.
    const platmod_gaze_point_t point{91, 1, {0.5F, 0.5F}};
    ASSERT_EQ(engine_.module().gaze(kDevice.c_str(), &point), 1);
    const std::optional<Received> sample = client->data.next();
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->message.payload.gaze_point.timestamp_us, 91);

    client.reset();
    EXPECT_TRUE(eventually([&] {
        return engine_.module().counts(kDevice.c_str(), PLATMOD_STREAM_GAZE_POINT).subscribed == 0;
    })) << engine_.log().all();
    EXPECT_EQ(engine_.module().counts(kOtherDevice.c_str(), PLATMOD_STREAM_GAZE_POINT).subscribes, 0u);
}

int descriptor_of(RawClient& connection) {
    return static_cast<transport_socket_t*>(connection.transport())->socket_descriptor();
}

// Waits until the server has closed the connection, reading nothing of what waits in it.
bool closed_by_server(RawClient& connection) {
    pollfd entry{descriptor_of(connection), POLLRDHUP, 0};
    return ::poll(&entry, 1, 30'000) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// A subscriber that never reads is dropped while gaze streams to it, and a fresh subscription
// connection made at once takes the index it had. The core ends the old client before a new
// connection can take its index, so none of the old client's gaze reaches the fresh one, which
// subscribed to nothing: not even while the server is slow to report the fresh connection.
// Many times over, with gaze flowing all the while.
TEST_F(ServiceSocket, AFreshConnectionInTheSlotOfADroppedSubscriberGetsNoneOfItsFrames) {
    start(64);
    RawServiceClient prober;  // its answers mark that the server has run passes since
    ASSERT_TRUE(prober.connect());
    ASSERT_EQ(prober.initialize("")->op_error(), VYSP_OP_ERROR_NO_ERROR);
    std::atomic<bool> flowing{true};
    std::thread feeder([&] {
        for (int64_t stamp = 1; flowing; ++stamp) {
            const platmod_gaze_point_t point{stamp, 1, {0.5F, 0.5F}};
            engine_.module().gaze(kDevice.c_str(), &point);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // Every connection stays open to the end, so that the dropped one's index is the only free one.
    std::vector<std::unique_ptr<RawServiceClient>> stalled_clients;
    std::vector<std::unique_ptr<RawClient>> fresh_connections;
    int same_index = 0;
    uint32_t request = 10;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto& stalled = stalled_clients.emplace_back(std::make_unique<RawServiceClient>());
        ASSERT_TRUE(stalled->connect());
        ASSERT_EQ(stalled->initialize(kDevice)->op_error(), VYSP_OP_ERROR_NO_ERROR);
        ASSERT_EQ(stalled->ask(2, plain<vysp_request_gaze_point_start>())->op_error(), VYSP_OP_ERROR_NO_ERROR);
        ASSERT_TRUE(closed_by_server(stalled->subscriptions)) << engine_.log().all();

        // The fresh connection's report to the core takes a while, as on a loaded machine.
        engine_.set_connect_pause(std::chrono::milliseconds(20));
        auto& fresh = fresh_connections.emplace_back(std::make_unique<RawClient>());
        ASSERT_EQ(fresh->connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS), TRANSPORT_ERROR_NO_ERROR);
        engine_.set_connect_pause(std::chrono::milliseconds(0));
        if (fresh->id() == stalled->subscriptions.id()) ++same_index;
        // Two answers in turn: the second request is read in a later pass than the fresh
        // connection's greeting, so whatever reached the fresh connection has arrived by then.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(prober.ask(request++, plain<vysp_request_list_devices>()).has_value());
        char byte = 0;
        const ssize_t waiting = ::recv(descriptor_of(*fresh), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        EXPECT_EQ(waiting, -1) << "the fresh connection " << fresh->id() << " got bytes it never asked for";
    }
    flowing = false;
    feeder.join();
    EXPECT_GT(same_index, 0) << "no fresh connection took a dropped subscriber's index";
}

}  // namespace
}  // namespace irvos::vys::testing
