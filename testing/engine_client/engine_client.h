// Test and demo fixture: a client of the engine's local service socket made of the transport
// and the vysp codec, as an application's runtime speaks to the engine: a command connection
// (mode 10001) for requests and answers and a subscription connection (mode 10002) for stream
// data, linked by the initialize request.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/tracker/modules/transport/transport.h"
#include "modules/vysp/vysp.h"

namespace irvos::testing {

// One decoded message with what the tests and the demo read of it copied out.
struct EngineMessage {
    uint32_t id = 0;
    vysp_op_type_t type = 0;
    vysp_op_error_t op_error = 0;
    vysp_gaze_point_data_t gaze{};
    vysp_head_pose_data_t head_pose{};
    vysp_user_presence_data_t presence{};
    vysp_device_list_change_data_t change{};
    std::vector<vysp_device_info_t> devices;
    std::vector<vysp_profile_t> profiles;
    std::optional<vysp_profile_t> profile;
    vysp_features_t features{};
};

// One connection and the messages parsed from it.
class EngineConnection {
public:
    EngineConnection();
    ~EngineConnection();
    EngineConnection(const EngineConnection&) = delete;
    EngineConnection& operator=(const EngineConnection&) = delete;

    // Connects in `mode` (1 s), again a few times when the engine is not listening yet.
    bool connect(transport_mode_t mode, std::chrono::milliseconds patience = std::chrono::seconds(10));
    int id() const;
    // For a wait over several connections (transport_wait); null while closed.
    transport_t* transport() const { return transport_; }
    bool send(const std::vector<uint8_t>& frame);
    // The next message within `timeout` (0: only what has arrived); nothing when none came or
    // the connection ended.
    std::optional<EngineMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool closed() const { return closed_; }
    void close();

private:
    static void keep(const vysp_message_t* message, void* self);

    std::unique_ptr<uint8_t[]> region_;
    transport_t* transport_ = nullptr;
    alignas(16) unsigned char codec_buffer_[1024];
    vysp_context_t* codec_ = nullptr;
    std::deque<EngineMessage> received_;
    bool closed_ = false;
};

class EngineClient {
public:
    EngineClient();
    ~EngineClient();

    // Opens both connections.
    bool connect(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Initializes for `url` ("" for an engine-wide client); the answer.
    std::optional<EngineMessage> initialize(const std::string& url);
    std::optional<EngineMessage> list_devices();
    std::optional<EngineMessage> start_gaze();
    std::optional<EngineMessage> stop_gaze();
    std::optional<EngineMessage> start_head_pose();
    std::optional<EngineMessage> stop_head_pose();
    std::optional<EngineMessage> start_user_presence();
    std::optional<EngineMessage> stop_user_presence();
    std::optional<EngineMessage> start_device_list_changes();
    std::optional<EngineMessage> get_current_profile();
    std::optional<EngineMessage> set_current_profile(const std::string& name, uint32_t correction);
    // The next message on the subscription connection.
    std::optional<EngineMessage> next_data(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    EngineConnection& commands() { return commands_; }
    EngineConnection& subscriptions() { return subscriptions_; }

private:
    template <class Build>
    std::optional<EngineMessage> ask(Build build);

    EngineConnection commands_;
    EngineConnection subscriptions_;
    alignas(16) unsigned char builder_buffer_[1024];
    vysp_context_t* builder_ = nullptr;
    uint32_t next_id_ = 1;
};

}  // namespace irvos::testing
