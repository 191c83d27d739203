/*
 * Talks to the engine over two transport connections, one for requests with their answers and one
 * for stream data. A request is encoded into a frame by ask(), sent on the command connection, and
 * the next message there is returned as its answer. Both connections read through
 * EngineConnection::next(), which waits for bytes, gives them to the parser and returns what the
 * keep() callback has queued. EngineClient::connect() must succeed before initialize(), whose
 * request names the subscription connection by its id.
 */
#include "testing/engine_client/engine_client.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace irvos::testing {
namespace {

void discard_log(void*, transport_log_level_t, const char*) {}

using Clock = std::chrono::steady_clock;

}  // namespace

EngineConnection::EngineConnection() : region_(std::make_unique<uint8_t[]>(TRANSPORT_SOCKET_REGION_SIZE)) {
    vysp_context_create(&codec_, codec_buffer_, sizeof codec_buffer_, nullptr, nullptr);
}

EngineConnection::~EngineConnection() {
    close();
    if (codec_ != nullptr) vysp_context_destroy(codec_);
}

// Can be called again on a used object: close() comes first because the new transport gets the
// same region_ memory, and it also drops unread messages. At least one attempt is made even with a
// patience of 0. The deadline is checked between attempts, so the call can overrun it by the last
// attempt's one second and the pause. After a failure closed_ stays true, as close() left it.
bool EngineConnection::connect(transport_mode_t mode, std::chrono::milliseconds patience) {
    close();
    if (transport_create(&transport_, region_.get(), TRANSPORT_SOCKET_REGION_SIZE, "irvos-vysp://veyraservices",
                         discard_log, nullptr) != TRANSPORT_ERROR_NO_ERROR) {
        transport_ = nullptr;
        return false;
    }
    const auto deadline = Clock::now() + patience;
    do {
        if (transport_connect(transport_, mode, 1'000'000) == TRANSPORT_ERROR_NO_ERROR) {
            closed_ = false;
            return true;
        }
        transport_disconnect(transport_);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return false;
}

int EngineConnection::id() const { return transport_get_client_id(transport_); }

bool EngineConnection::send(const std::vector<uint8_t>& frame) {
    return transport_ != nullptr && !frame.empty() &&
           transport_send(transport_, frame.data(), frame.size(), 0) == TRANSPORT_ERROR_NO_ERROR;
}

// Parser callback; self is the connection that next() passed in. Lists and the profile are reached
// through pointers in the message, so they are copied into the EngineMessage, which then stands on
// its own in the queue.
void EngineConnection::keep(const vysp_message_t* message, void* self) {
    EngineMessage copy;
    copy.id = message->id;
    copy.type = message->type;
    copy.op_error = message->payload.result.op_error;
    switch (message->type) {
    case VYSP_OP_TYPE_RESPONSE_INITIALIZE:
        copy.features = message->payload.response_initialize.features;
        break;
    case VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT:
        // Stream messages carry data where answers carry a result, so the error code read above
        // means nothing for them and is set back to 0. The other stream types below do the same.
        copy.op_error = 0;
        copy.gaze = message->payload.gaze_point;
        break;
    case VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE:
        copy.op_error = 0;
        copy.head_pose = message->payload.head_pose;
        break;
    case VYSP_OP_TYPE_SUBSCRIPTION_USER_PRESENCE:
        copy.op_error = 0;
        copy.presence = message->payload.user_presence;
        break;
    case VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE:
        copy.op_error = 0;
        copy.change = message->payload.device_list_change;
        break;
    case VYSP_OP_TYPE_RESPONSE_LIST_DEVICES: {
        const auto& list = message->payload.response_list_devices;
        if (list.devices != nullptr) copy.devices.assign(list.devices, list.devices + list.device_count);
        break;
    }
    case VYSP_OP_TYPE_RESPONSE_LIST_PROFILES: {
        const auto& list = message->payload.response_list_profiles;
        if (list.profiles != nullptr) copy.profiles.assign(list.profiles, list.profiles + list.profile_count);
        break;
    }
    case VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE:
        copy.profile = *message->payload.response_get_current_profile.profile;
        break;
    default:
        break;
    }
    static_cast<EngineConnection*>(self)->received_.push_back(std::move(copy));
}

// Messages already queued are returned first, without a wait and even after the connection has
// ended. Otherwise it waits and parses until keep() has queued something, the time is up or the
// connection fails.
std::optional<EngineMessage> EngineConnection::next(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (received_.empty()) {
        if (transport_ == nullptr || closed_) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // Waits in slices of at most 50 ms: with 120 ms left it waits 50,000 us. Time already past
        // becomes 0, so a timeout of 0 still looks once for data that has arrived.
        const uint64_t wait_us = static_cast<uint64_t>(std::clamp<int64_t>(left.count(), 0, 50'000));
        transport_t* waited_on = transport_;
        const transport_error_t waited = transport_wait(&waited_on, 1, wait_us, nullptr);
        if (waited == TRANSPORT_ERROR_TIMED_OUT) {
            // The time left was measured before the wait, so a wait that runs into the deadline is
            // followed by one last look with no waiting.
            if (left.count() <= 0) return std::nullopt;
            continue;
        }
        size_t size = 0;
        const uint8_t* data = nullptr;
        int ignored = 0;
        if (waited != TRANSPORT_ERROR_NO_ERROR ||
            transport_receive(transport_, &size, &data, &ignored) != TRANSPORT_ERROR_NO_ERROR) {
            closed_ = true;
            return std::nullopt;
        }
        // A successful receive may bring no bytes; that is neither a message nor the end of the
        // connection.
        if (size == 0) {
            if (left.count() <= 0) return std::nullopt;
            continue;
        }
        // Only invalid data ends the connection. After any other result the loop condition
        // decides, so bytes that complete no message just lead to another wait.
        if (vysp_parse_message(codec_, data, size, keep, this) == VYSP_ERROR_INVALID_DATA) {
            closed_ = true;
            return std::nullopt;
        }
    }
    EngineMessage first = std::move(received_.front());
    received_.pop_front();
    return first;
}

// Can be repeated, since transport_ is null after the first call. Messages not yet read are lost.
void EngineConnection::close() {
    if (transport_ != nullptr) {
        transport_disconnect(transport_);
        transport_destroy(transport_);
        transport_ = nullptr;
    }
    received_.clear();
    closed_ = true;
}

EngineClient::EngineClient() { vysp_context_create(&builder_, builder_buffer_, sizeof builder_buffer_, nullptr, nullptr); }

EngineClient::~EngineClient() {
    commands_.close();
    subscriptions_.close();
    if (builder_ != nullptr) vysp_context_destroy(builder_);
}

// Each connection gets the full patience, so with the default the call can take about 20 seconds.
// The second is not tried when the first fails.
bool EngineClient::connect(std::chrono::milliseconds patience) {
    return commands_.connect(TRANSPORT_MODE_SERVICE_COMMANDS, patience) &&
           subscriptions_.connect(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS, patience);
}

// Build is called with the codec context, the transaction id, a send function and its user
// pointer. The send function here only stores the encoded bytes in frame; the unary plus turns the
// lambda into the plain function pointer the codec takes. Requests go one at a time, as the next
// command message is taken for the answer without comparing ids.
template <class Build>
std::optional<EngineMessage> EngineClient::ask(Build build) {
    std::vector<uint8_t> frame;
    auto collect = [](const void* data, size_t size, void* user) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    };
    // The id is used up even when encoding or sending fails, so a later request never repeats it
    // until the 32-bit counter wraps.
    const uint32_t id = next_id_++;
    if (build(builder_, id, +collect, &frame) != VYSP_ERROR_NO_ERROR || !commands_.send(frame)) return std::nullopt;
    return commands_.next();
}

std::optional<EngineMessage> EngineClient::initialize(const std::string& url) {
    const auto subscription = static_cast<uint32_t>(subscriptions_.id());
    return ask([&](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
        return vysp_request_initialize(c, id, url.c_str(), subscription, s, u);
    });
}

// Requests without extra arguments already have the signature ask() calls, so the codec function
// is passed as it is; those with arguments are wrapped in a lambda.
std::optional<EngineMessage> EngineClient::list_devices() { return ask(vysp_request_list_devices); }
std::optional<EngineMessage> EngineClient::start_gaze() { return ask(vysp_request_gaze_point_start); }
std::optional<EngineMessage> EngineClient::stop_gaze() { return ask(vysp_request_gaze_point_stop); }
std::optional<EngineMessage> EngineClient::start_head_pose() { return ask(vysp_request_headpose_start); }
std::optional<EngineMessage> EngineClient::stop_head_pose() { return ask(vysp_request_headpose_stop); }
std::optional<EngineMessage> EngineClient::start_user_presence() { return ask(vysp_request_user_presence_start); }
std::optional<EngineMessage> EngineClient::stop_user_presence() { return ask(vysp_request_user_presence_stop); }
std::optional<EngineMessage> EngineClient::start_device_list_changes() {
    return ask(vysp_request_device_list_changes_start);
}
std::optional<EngineMessage> EngineClient::get_current_profile() { return ask(vysp_request_get_current_profile); }

std::optional<EngineMessage> EngineClient::set_current_profile(const std::string& name, uint32_t correction) {
    vysp_profile_t profile{};
    // The profile starts zeroed and the last byte is never written, so a name that is too long is
    // cut and still ends in a null character.
    std::strncpy(profile.name, name.c_str(), sizeof profile.name - 1);
    profile.correction = correction;
    return ask([&](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
        return vysp_request_set_current_profile(c, id, &profile, s, u);
    });
}

// Messages of all started streams arrive here in one queue, so the caller has to look at the type.
std::optional<EngineMessage> EngineClient::next_data(std::chrono::milliseconds timeout) {
    return subscriptions_.next(timeout);
}

}  // namespace irvos::testing
