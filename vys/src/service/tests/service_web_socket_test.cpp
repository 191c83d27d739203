// The service core behind the secure web-socket server, joined as the engine joins them (server
// id 1; greetings of modes 10001 and 10002 to the core, others refused; the core's frames back
// through the server): a client initializes, starts the gaze stream and receives gaze on its
// subscription connection, all in vysp frames carried by web-socket messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "modules/vysp/vysp.h"
#include "platform/ws_srv/tests/raw_ws_client.h"
#include "platform/ws_srv/ws_srv.h"
#include "vys/src/service/tests/service_fixture.h"

namespace irvos::vys::testing {
namespace {

namespace fs = std::filesystem;
using irvos::ws_srv::testing::RawWsClient;
using Bytes = std::vector<uint8_t>;

// Passed with every call into the core and checked again in send(), so a frame that the core
// addresses to another server is answered with 0 bytes sent.
constexpr uint32_t kWebSocketServerId = 1;

// One end of the protocol on the client's side: builds requests, decodes what arrives.
class ClientCodec {
public:
    // The codec context is made inside buffer_ and not on the heap of this class, so it must end
    // before buffer_ does. The destructor's body sees to that, since it runs before the members
    // go.
    ClientCodec() { vysp_context_create(&context_, buffer_, sizeof buffer_, nullptr, nullptr); }
    ~ClientCodec() { vysp_context_destroy(context_); }
    // A copy would hold a context_ that points into the other object's buffer, and both
    // destructors would destroy it.
    ClientCodec(const ClientCodec&) = delete;
    ClientCodec& operator=(const ClientCodec&) = delete;

    // Runs one request builder and returns the frame it emits. The callback captures nothing, so
    // that it converts to a plain function pointer; the frame travels through the user pointer
    // instead. It assigns rather than appends, so a builder must hand over its frame in one call.
    template <typename Build>
    Bytes build(Build build_call) {
        Bytes frame;
        build_call(context_, [](const void* data, size_t size, void* out) {
            auto* bytes = static_cast<const uint8_t*>(data);
            static_cast<Bytes*>(out)->assign(bytes, bytes + size);
        }, &frame);
        return frame;
    }

    // The message of one frame (its scalar fields only).
    std::optional<vysp_message_t> decode(const Bytes& frame) {
        // Stays empty when the parser delivers no message, which is why the tests assert the
        // result before reading it. The copy is shallow: a pointer inside the message is not
        // followed.
        std::optional<vysp_message_t> out;
        vysp_parse_message(context_, frame.data(), frame.size(), [](const vysp_message_t* m, void* o) {
            *static_cast<std::optional<vysp_message_t>*>(o) = *m;
        }, &out);
        return out;
    }

private:
    alignas(16) unsigned char buffer_[512];
    vysp_context_t* context_ = nullptr;
};

// Holds both ends of the joined system. The server's callbacks find the fixture through the
// server's user data and enter core_; the core's sender gets the fixture as its own user data and
// goes back out through server_.
class ServiceWebSocketTest : public ::testing::Test {
protected:
    // The order matters: the fake module must lie in the folder before the core loads from it, and
    // the core must exist before the server runs, because the server's callbacks use core_ without
    // a check.
    void SetUp() override {
        folder_.install(FAKE_PLATMOD_PATH);
        module_ = std::make_unique<irvos::testing::FakeModuleControl>(folder_ / "libplatmod_fake.so");
        ASSERT_TRUE(module_->bound()) << module_->error();
        // The core copies these tables but not what their pointers lead to, so log_ and the
        // fixture itself have to outlive it.
        listeners_ = listener_calls_.listeners();
        handler_table_ = handlers_.table();
        sender_ = {&ServiceWebSocketTest::send, this};
        custom_log_ = {[](void* log, vys_log_level_t level, const char* text) {
                           static_cast<RecordingLog*>(log)->add(level, text);
                       },
                       &log_};
        modules_path_ = folder_.path().string();
        ASSERT_EQ(vys_context_create(&core_, 8, &listeners_, &handler_table_, &custom_log_, &sender_,
                                     modules_path_.c_str()),
                  VYS_ERROR_NO_ERROR);
        ASSERT_EQ(ws_srv_create(&server_, {&on_data, &on_connected, &on_disconnected, this}), WS_SRV_ERROR_NO_ERROR);
        const fs::path ssl = folder_.path().parent_path() / "ssl";
        // Port 0 leaves the choice to the system, so parallel runs do not collide; the test asks
        // ws_srv_port() for the real one.
        ASSERT_EQ(ws_srv_run(server_, 0, (ssl / "cert.pem").c_str(), (ssl / "key.pem").c_str()),
                  WS_SRV_ERROR_NO_ERROR);
    }
    void TearDown() override {
        // The server first: it calls into the core until its threads have ended.
        ws_srv_destroy(server_);
        server_ = nullptr;
        // core_ is still null if SetUp stopped at an earlier assertion, since TearDown runs even
        // then. The pass cleans up clients whose disconnects were queued while the server was
        // closing.
        if (core_ != nullptr) {
            vys_process_pending_disconnects(core_);
            vys_context_destroy(core_);
        }
    }

    static ServiceWebSocketTest& of(ws_srv_t* s) { return *static_cast<ServiceWebSocketTest*>(ws_srv_user_data(s)); }
    // The result starts as a failure, so a mode that matches neither branch, say 10003, is refused
    // without touching the core. The pid matters to command connections alone.
    static bool on_connected(ws_srv_t* s, int client, uint32_t mode, int pid) {
        vys_error_t result = VYS_ERROR_INVALID_PARAMETER;
        if (mode == 10001) result = vys_on_command_connect(of(s).core_, client, kWebSocketServerId, static_cast<uint32_t>(pid));
        if (mode == 10002) result = vys_on_subscription_connect(of(s).core_, client, kWebSocketServerId);
        return result == VYS_ERROR_NO_ERROR;
    }
    // Bytes are passed on whatever the connection's kind. On a subscription connection the core
    // finds no command client under that id, so the callback returns false.
    static bool on_data(ws_srv_t* s, int client, const uint8_t* data, size_t size) {
        return vys_on_data(of(s).core_, client, kWebSocketServerId, data, size) == VYS_ERROR_NO_ERROR;
    }
    static bool on_disconnected(ws_srv_t* s, int client) {
        return vys_on_disconnect(of(s).core_, client, kWebSocketServerId) == VYS_ERROR_NO_ERROR;
    }
    // Returns the number of bytes the server took. The core compares it with the frame's size, so
    // 0 counts as a failed send.
    static size_t send(void* self, int32_t client, uint32_t server_id, const void* data, size_t size) {
        auto* test = static_cast<ServiceWebSocketTest*>(self);
        if (server_id != kWebSocketServerId || test->server_ == nullptr) return 0;
        return ws_srv_send_to_client(test->server_, client, data, size);
    }

    irvos::testing::ModuleFolder folder_;
    std::unique_ptr<irvos::testing::FakeModuleControl> module_;
    std::string modules_path_;
    RecordingLog log_;
    ListenerCalls listener_calls_;
    FeatureHandlers handlers_;
    vys_event_listeners_t listeners_{};
    vys_feature_handlers_t handler_table_{};
    vys_data_sender_t sender_{};
    vys_custom_log_t custom_log_{};
    vys_context_t* core_ = nullptr;
    ws_srv_t* server_ = nullptr;
};

TEST_F(ServiceWebSocketTest, PageClientInitializesAndReceivesGaze) {
    // The core has to know the device before a client can initialize on it. The report may take
    // effect later than the call, hence the polling.
    const auto change = irvos::testing::FakeModuleControl::change(PLATMOD_DEVICE_ADDED, kDevice);
    module_->report(&change);
    ASSERT_TRUE(eventually([&] { return devmgr_device_exists(core_->devmgr, kDevice.c_str()); }));

    const int port = ws_srv_port(server_);
    // Both connections are greeted before any request, because the initialize request carries the
    // id that the subscription connection was given.
    RawWsClient subscriptions(port, "https://localhost");
    RawWsClient commands(port, "https://localhost");
    ASSERT_TRUE(subscriptions.upgraded() && commands.upgraded());
    const auto subscription_id = subscriptions.greet(10002, 0);
    ASSERT_TRUE(subscription_id);
    ASSERT_TRUE(commands.greet(10001, 0));
    // One entry for two connections: the core calls the connect listener for a command connection
    // only, here with pid 0.
    EXPECT_EQ(listener_calls_.all(), (std::vector<std::string>{"connect 0"}));

    ClientCodec codec;
    ASSERT_TRUE(commands.send(codec.build([&](vysp_context_t* c, vysp_send_func_t f, void* u) {
        return vysp_request_initialize(c, 7, kDevice.c_str(), static_cast<uint32_t>(*subscription_id), f, u);
    })));
    const auto initialized = commands.next();
    ASSERT_TRUE(initialized);
    const auto answer = codec.decode(*initialized);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, VYSP_OP_TYPE_RESPONSE_INITIALIZE);
    EXPECT_EQ(answer->id, 7u);
    EXPECT_EQ(answer->payload.result.op_error, VYSP_OP_ERROR_NO_ERROR);

    ASSERT_TRUE(commands.send(codec.build([](vysp_context_t* c, vysp_send_func_t f, void* u) {
        return vysp_request_gaze_point_start(c, 8, f, u);
    })));
    const auto started = commands.next();
    ASSERT_TRUE(started);
    const auto start_answer = codec.decode(*started);
    ASSERT_TRUE(start_answer);
    EXPECT_EQ(start_answer->type, VYSP_OP_TYPE_RESPONSE_GAZE_POINT_START);
    EXPECT_EQ(start_answer->payload.result.op_error, VYSP_OP_ERROR_NO_ERROR);

    // The timestamp does not fit in 32 bits, so a truncation on the way would show. The
    // coordinates differ, so a swap of x and y would show too, and both are exact as floats.
    const platmod_gaze_point_t point{123'456'789'012, 1, {0.25F, 0.75F}};
    ASSERT_EQ(module_->gaze(kDevice.c_str(), &point), 1);
    const auto gaze_frame = subscriptions.next();
    ASSERT_TRUE(gaze_frame);
    const auto gaze = codec.decode(*gaze_frame);
    ASSERT_TRUE(gaze);
    EXPECT_EQ(gaze->type, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT);
    // Messages on the subscription connection have their own numbering from 1, apart from the
    // request ids 7 and 8 used on the command connection.
    EXPECT_EQ(gaze->id, 1u);
    EXPECT_EQ(gaze->payload.gaze_point.timestamp_us, 123'456'789'012);
    EXPECT_FLOAT_EQ(gaze->payload.gaze_point.x, 0.25F);
    EXPECT_FLOAT_EQ(gaze->payload.gaze_point.y, 0.75F);
}

}  // namespace
}  // namespace irvos::vys::testing
