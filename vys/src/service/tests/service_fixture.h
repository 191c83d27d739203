// Test fixture for the service core: a core over the signed fake platform module in a test's
// own modules folder, a data sender that decodes every frame per connection, listeners and
// feature handlers that record their calls, and clients that send requests built with the vysp
// builders.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/vysp/vysp.h"
#include "testing/fake_engine/internal/vysp_codec.h"
#include "testing/fake_platform_module/module_folder.h"
#include "vys/src/devmgr/tests/subscribers.h"
#include "vys/src/engine_log/tests/recording_log.h"
#include "vys/src/service/internal/service_core_types.h"
#include "vys/src/service/vys.h"

namespace irvos::vys::testing {

inline const std::string kDevice = "irvos-itp://IRVOS-MRV40-000000001";
inline const std::string kOtherDevice = "irvos-itp://IRVOS-MRV40-000000002";

// A copy of one decoded message that outlives the parser's handler call.
struct Received {
    vysp_message_t message{};  // the pointers of its payload are not to be followed
    std::optional<std::string> text;  // display id of 10
    std::vector<vysp_device_info_t> devices;
    std::vector<vysp_profile_t> profiles;
    vysp_profile_t profile{};
    std::vector<uint8_t> frame;  // the whole frame as sent

    uint32_t type() const { return message.type; }
    uint32_t id() const { return message.id; }
    vysp_op_error_t op_error() const { return message.payload.result.op_error; }
};

using Connection = std::pair<int32_t, uint32_t>;  // client id, server id

// The core's data sender: keeps and decodes every frame, per connection.
class SentFrames {
public:
    vys_data_sender_t sender() { return {&SentFrames::send, this}; }

    std::vector<Received> on(Connection connection) const;
    size_t count(Connection connection) const { return on(connection).size(); }
    // Waits until the connection has received at least `count` frames.
    bool wait_for(Connection connection, size_t count) const;
    // From now on the connection's sends report half of their size.
    void send_half(Connection connection);

private:
    struct Stream {
        std::unique_ptr<irvos::testing::fake_engine::VyspCodec> codec =
            std::make_unique<irvos::testing::fake_engine::VyspCodec>();
        std::vector<Received> received;
        bool half = false;
    };
    static size_t send(void* context, int32_t client_id, uint32_t server_id, const void* data, size_t size);
    static void keep(const vysp_message_t* message, void* stream);

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<Connection, Stream> streams_;
};

// Every listener call, in order: "connect <pid>", "disconnect <pid>", "subscribed <pid> <stream>",
// "unsubscribed <pid> <stream>".
class ListenerCalls {
public:
    vys_event_listeners_t listeners();
    std::vector<std::string> all() const;
    // Runs at each disconnect call, before it is recorded.
    std::function<void(uint32_t pid)> on_disconnect;

private:
    void add(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The feature handlers: a handler is present when its result is set.
struct FeatureHandlers {
    std::optional<bool> display_info;
    vys_feature_handler_get_display_info_data_t display{"16843009", {520, 320}};
    std::optional<bool> config_tool;
    std::optional<bool> profiles;
    std::vector<vys_profile_t> profile_list;
    std::optional<bool> current_profile;
    vys_profile_t current{};
    std::optional<bool> set_profile;
    // Per URL: no entry answers false; an entry fills the record and answers true.
    std::optional<std::map<std::string, vys_display_info_t>> display_info2;
    std::optional<bool> fw_allowed_at_start;
    std::optional<bool> set_fw;

    // What the handlers were handed.
    std::vector<std::string> display_info_urls;
    std::vector<std::pair<std::string, vys_config_tool_t>> launched;
    std::vector<vys_profile_t> profiles_set;
    std::vector<std::pair<std::string, std::string>> display_info2_asked;  // url, serial number
    std::vector<bool> fw_set;

    vys_feature_handlers_t table();
};

// A client's two connections on one server.
struct Client {
    int32_t commands;
    int32_t subscriptions;
    uint32_t server;
    uint32_t pid;
    Connection command_connection() const { return {commands, server}; }
    Connection subscription_connection() const { return {subscriptions, server}; }
};

using Request = std::function<vysp_error_t(vysp_context_t*, uint32_t id, vysp_send_func_t, void*)>;

class ServiceCoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the core; the handlers and listeners are taken as they are now.
    void create(int32_t capacity = 8);
    devmgr_t* devmgr() const { return core_->devmgr; }

    // Reports the device (all three streams unless others are given) and waits until the device
    // manager has it.
    void add_device(const std::string& url, std::vector<platmod_stream_t> streams = {0, 1, 2});
    void report(platmod_device_change_kind_t kind, const std::string& url, uint32_t readiness = 3);

    // Connects both connections of a client; the command connection first.
    Client connect(int32_t commands, int32_t subscriptions, uint32_t server = 2, uint32_t pid = 4242);
    // Sends one request on the client's command connection and answers what vys_on_data did.
    vys_error_t send(const Client& client, uint32_t id, const Request& request);
    vys_error_t send_bytes(const Client& client, const std::vector<uint8_t>& bytes);
    // Sends and answers the one frame that came back on the command connection (none when none
    // or more than one came).
    std::optional<Received> ask(const Client& client, uint32_t id, const Request& request);
    std::optional<Received> initialize(const Client& client, const std::string& url, uint32_t id = 1);
    std::optional<Received> initialize_as(const Client& client, const std::string& url, uint32_t subscription_id);
    // A connected and initialized client.
    Client ready_client(int32_t commands, int32_t subscriptions, const std::string& url, uint32_t server = 2);

    // The handle the core holds for a subscription connection.
    uint64_t subscription_handle(const Client& client) const;
    fake_platmod_stream_counts_t counts(const std::string& url, platmod_stream_t stream) const {
        return fake_->counts(url.c_str(), stream);
    }

    irvos::testing::ModuleFolder folder_;
    std::unique_ptr<irvos::testing::FakeModuleControl> fake_;
    RecordingLog log_;
    SentFrames sent_;
    ListenerCalls listener_calls_;
    FeatureHandlers handlers_;
    vys_context_t* core_ = nullptr;

private:
    std::string modules_path_;
    vys_event_listeners_t listeners_{};
    vys_feature_handlers_t handler_table_{};
    vys_data_sender_t sender_{};
    vys_custom_log_t custom_log_{};
    std::mutex request_codecs_mutex_;
    std::map<Connection, std::unique_ptr<irvos::testing::fake_engine::VyspCodec>> request_codecs_;
};

// "<file>(N): <level> \"<message>\" in function \"<function>\"".
inline std::string request_line(const char* file, const char* level, const std::string& message) {
    return line(file, level, message, "command_data_handler");
}

// A frame of the given payload: the 12-byte header, then the bytes.
std::vector<uint8_t> framed(const std::vector<uint8_t>& payload);

}  // namespace irvos::vys::testing
