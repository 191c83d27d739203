// The engine's answers, request by request, as its service core gives them: a check that
// fails sets the op error (a later failing check replaces an earlier one), and every served
// request gets exactly one answer with its own transaction id.
#include "testing/fake_engine/internal/engine_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace irvos::testing::fake_engine {
namespace {

// The engine lists at most this many devices and profiles in one answer.
constexpr size_t kMostDevices = 20;
constexpr size_t kMostProfiles = 10;
// A profile's correction and tracked eyes go up to 2; the engine sends a larger value as 0.
constexpr uint32_t kLargestProfileValue = 2;

using SimpleAnswer = vysp_error_t (*)(vysp_context_t*, uint32_t, vysp_op_error_t, vysp_send_func_t, void*);

// Cuts text to N - 1 characters and ends it with a zero byte: with N = 8, "abcdefghij" becomes
// "abcdefg". Passing the text through "%s" keeps a percent sign in it from being read as a format.
template <size_t N>
void copy_text(char (&target)[N], const std::string& text) {
    std::snprintf(target, N, "%s", text.c_str());
}

// Marks the answer as one to send; an Answer made without this helper goes unsent. Callers add
// commit or ends_client afterwards where the request needs them.
Answer answer_with(vysp_op_error_t op_error, AnswerBuild build) {
    Answer answer;
    answer.sent = true;
    answer.op_error = op_error;
    answer.build = std::move(build);
    return answer;
}

// For answers that carry nothing beyond the id and op error: the protocol function itself serves
// as the build step, with nothing captured.
Answer simple_answer(vysp_op_error_t op_error, SimpleAnswer builder) { return answer_with(op_error, builder); }

// Matches the whole URL exactly, and the first entry wins if two share one. The result points into
// config.devices, so it must not be kept past a change of the configuration.
const FakeDevice* find_device(const FakeEngineConfig& config, const std::string& url) {
    // An empty URL means "no device", so it must not match a listed device whose own URL is empty.
    if (url.empty()) {
        return nullptr;
    }
    auto found = std::find_if(config.devices.begin(), config.devices.end(),
                              [&](const FakeDevice& device) { return device.url == url; });
    return found == config.devices.end() ? nullptr : &*found;
}

// A subscription the engine serves, with its two requests and answers.
struct StreamRule {
    // The value a start's commit inserts into the client's subscribed set and a stop's commit
    // erases from it.
    FakeSubscription kind;
    vysp_op_type_t start;
    vysp_op_type_t stop;
    SimpleAnswer start_answer;
    SimpleAnswer stop_answer;
    // A pointer to member, so one rule can read its own flag from whichever device the client
    // named.
    bool FakeDevice::*offered;  // the device's stream; null: the subscription needs no device
};

// answer_request scans this table before its switch, so a row here is what makes a start and stop
// pair served.
const StreamRule kStreamRules[] = {
    {FakeSubscription::kHeadPose, VYSP_OP_TYPE_REQUEST_HEADPOSE_START, VYSP_OP_TYPE_REQUEST_HEADPOSE_STOP,
     vysp_response_headpose_start, vysp_response_headpose_stop, &FakeDevice::head_pose},
    {FakeSubscription::kGazePoint, VYSP_OP_TYPE_REQUEST_GAZE_POINT_START, VYSP_OP_TYPE_REQUEST_GAZE_POINT_STOP,
     vysp_response_gaze_point_start, vysp_response_gaze_point_stop, &FakeDevice::gaze_point},
    {FakeSubscription::kUserPresence, VYSP_OP_TYPE_REQUEST_USER_PRESENCE_START,
     VYSP_OP_TYPE_REQUEST_USER_PRESENCE_STOP, vysp_response_user_presence_start, vysp_response_user_presence_stop,
     &FakeDevice::user_presence},
    {FakeSubscription::kDeviceListChanges, VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_START,
     VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_STOP, vysp_response_device_list_changes_start,
     vysp_response_device_list_changes_stop, nullptr},
};

// Reads the configuration at the time of the request: if a test removes the device or turns its
// stream off after initialize, the next start or stop is answered "not supported". A client with
// an empty URL is offered device-list changes and none of the three device streams.
bool offered(const StreamRule& rule, const CommandConnection& client, const FakeEngineConfig& config) {
    if (rule.offered == nullptr) {
        return true;
    }
    const FakeDevice* device = find_device(config, client.url);
    return device != nullptr && device->*rule.offered;
}

// All three checks run and the last failure wins. A head-pose start before initialize fails the
// second check, because the URL is empty, and then the third, because subscription is -1, so the
// answer is "client not found". A client already subscribed to a stream its device no longer
// offers gets "not supported".
Answer stream_start(const StreamRule& rule, CommandConnection& client, const FakeEngineConfig& config) {
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (client.subscribed.contains(rule.kind)) {
        op_error = VYSP_OP_ERROR_ALREADY_SUBSCRIBED;
    }
    if (!offered(rule, client, config)) {
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    }
    if (client.subscription < 0) {
        op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND;
    }
    Answer answer = simple_answer(op_error, rule.start_answer);
    if (op_error == VYSP_OP_ERROR_NO_ERROR) {
        // Captures the client by reference, so it must run while the record exists; answer() runs
        // it before returning, with mutex_ held.
        answer.commit = [&client, kind = rule.kind] { client.subscribed.insert(kind); };
    }
    return answer;
}

// A stop of something never started is answered "not subscribed", but the engine goes on.
Answer stream_stop(const StreamRule& rule, CommandConnection& client, const FakeEngineConfig& config) {
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (!client.subscribed.contains(rule.kind)) {
        op_error = VYSP_OP_ERROR_NOT_SUBSCRIBED;
    }
    // Kept apart from op_error because the commit below depends on it, while "not subscribed" must
    // not block that commit.
    const bool supported = offered(rule, client, config);
    if (!supported) {
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    }
    if (client.subscription < 0) {
        op_error = VYSP_OP_ERROR_CLIENT_NOT_FOUND;
    }
    Answer answer = simple_answer(op_error, rule.stop_answer);
    // Tests the two conditions rather than op_error, so a stop answered "not subscribed" still
    // commits; erasing an absent kind changes nothing. A stop for a stream the device no longer
    // offers leaves the subscription in place.
    if (supported && client.subscription >= 0) {
        answer.commit = [&client, kind = rule.kind] { client.subscribed.erase(kind); };
    }
    return answer;
}

// Links the connections and answers the features. An over-long URL gets no answer; a missing
// subscription connection or an unknown device gets op error 7, and the engine forgets the
// client once it has answered.
Answer initialize(const vysp_message_t& request, CommandConnection& client, ConnectionTable& connections,
                  const FakeEngineConfig& config) {
    const char* url = request.payload.request_initialize.url;
    // A request without a URL is treated like one with an empty URL: an initialize for the engine
    // itself, with no device.
    const std::string device_url = url == nullptr ? "" : url;
    // The longest URL accepted has VYSP_URL_SIZE - 1 characters. The check comes before the
    // client's URL and link are touched, so a refused request changes neither.
    if (device_url.size() >= VYSP_URL_SIZE) {
        Answer none;
        none.ends_client = true;
        return none;
    }
    client.url = device_url;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    vysp_features_t features{};
    // The cast turns an id of 0xFFFFFFFF into -1, and a negative id counts as no subscription
    // connection.
    const auto subscription_id = static_cast<int32_t>(request.payload.request_initialize.client_id);
    SubscriptionConnection* subscription = subscription_id < 0 ? nullptr : connections.subscription(subscription_id);
    if (subscription == nullptr || subscription->ended) {
        op_error = VYSP_OP_ERROR_OPERATION_FAILED;
    } else {
        // Linked before the device is checked: when the device is unknown, end() can then reach
        // the subscription connection through the link and end it too.
        connections.link(client, *subscription);
        const FakeDevice* device = find_device(config, device_url);
        // A null device is a failure only when a URL was given. With an empty URL it goes on to
        // engine_features, which then sets the flags for a client without a device.
        if (!device_url.empty() && device == nullptr) {
            op_error = VYSP_OP_ERROR_OPERATION_FAILED;
        } else {
            features = engine_features(config, device);
        }
    }
    // Applies to failed answers as well, which would otherwise carry all zeros.
    if (config.features) {
        features = *config.features;
    }
    // Captures the features by value, because the build step runs after this function has
    // returned.
    Answer answer = answer_with(op_error, [features](vysp_context_t* context, uint32_t id, vysp_op_error_t op,
                                                     vysp_send_func_t send, void* user) {
        return vysp_response_initialize(context, id, op, &features, send, user);
    });
    answer.ends_client = op_error != VYSP_OP_ERROR_NO_ERROR;
    return answer;
}

Answer display_info(const FakeEngineConfig& config) {
    // Without display information the "not supported" answer still needs fields to send: an empty
    // id and zero sizes.
    const FakeDisplayInfo shown = config.display_info.value_or(FakeDisplayInfo{"", 0, 0});
    return answer_with(config.display_info ? VYSP_OP_ERROR_NO_ERROR : VYSP_OP_ERROR_NOT_SUPPORTED,
                       [shown](vysp_context_t* context, uint32_t id, vysp_op_error_t op, vysp_send_func_t send,
                               void* user) {
                           return vysp_response_get_display_info(context, id, op, shown.display_id.c_str(),
                                                                 shown.physical_size_mm_x, shown.physical_size_mm_y,
                                                                 send, user);
                       });
}

vysp_device_info_t device_entry(const FakeDevice& device) {
    vysp_device_info_t entry{};
    copy_text(entry.url, device.url);
    copy_text(entry.serial_number, device.serial_number);
    copy_text(entry.model, device.model);
    copy_text(entry.generation, device.generation);
    copy_text(entry.firmware_version, device.firmware_version);
    copy_text(entry.extra_info, device.extra_info);
    entry.display_info_state = device.display_info_state;
    entry.display_info = device.display_info;
    // A readiness above the maximum is sent as the maximum, unlike an out-of-range profile value,
    // which becomes 0.
    entry.readiness = std::min<uint32_t>(device.readiness, VYSP_DEVICE_READINESS_MAX);
    return entry;
}

// The answers that carry a list: the first `most` items, each as its wire record.
template <typename Entry, typename Item>
Answer list_answer(const std::vector<Item>& items, size_t most, Entry (*entry_of)(const Item&),
                   vysp_error_t (*builder)(vysp_context_t*, uint32_t, vysp_op_error_t, const Entry*, int32_t,
                                           vysp_send_func_t, void*)) {
    std::vector<Entry> entries;
    // Items past the limit are dropped without an error: of 25 devices with a limit of 20, indexes
    // 0 to 19 are sent.
    for (size_t i = 0; i < items.size() && i < most; ++i) {
        entries.push_back(entry_of(items[i]));
    }
    // The lambda owns a copy of the records, so entries.data() is still good when the answer is
    // built. An empty list is answered with a count of 0 and no error.
    return answer_with(VYSP_OP_ERROR_NO_ERROR, [entries, builder](vysp_context_t* context, uint32_t id,
                                                                  vysp_op_error_t op, vysp_send_func_t send, void* user) {
        return builder(context, id, op, entries.data(), static_cast<int32_t>(entries.size()), send, user);
    });
}

// Values 0, 1 and 2 pass unchanged; 3 becomes 0, not 2.
uint32_t profile_value(uint32_t value) { return value > kLargestProfileValue ? 0 : value; }

vysp_profile_t profile_entry(const FakeProfile& profile) {
    vysp_profile_t entry{};
    copy_text(entry.name, profile.name);
    entry.correction = profile_value(profile.correction);
    entry.tracked_eyes = profile_value(profile.tracked_eyes);
    return entry;
}

Answer current_profile(const FakeEngineConfig& config) {
    // With no current profile, a zeroed record goes out with the "failed" error.
    const vysp_profile_t entry = config.current_profile ? profile_entry(*config.current_profile) : vysp_profile_t{};
    return answer_with(config.current_profile ? VYSP_OP_ERROR_NO_ERROR : VYSP_OP_ERROR_OPERATION_FAILED,
                       [entry](vysp_context_t* context, uint32_t id, vysp_op_error_t op, vysp_send_func_t send,
                               void* user) { return vysp_response_get_current_profile(context, id, op, &entry, send, user); });
}

Answer set_current_profile(const vysp_message_t& request, FakeEngineConfig& config) {
    const vysp_profile_t& asked = *request.payload.request_set_current_profile.profile;
    // The length is capped at one less than the field, so a name without a terminator is not read
    // past its end, and the result is as long as copy_text can send back.
    FakeProfile chosen{std::string(asked.name, strnlen(asked.name, sizeof asked.name - 1)),
                       profile_value(asked.correction), profile_value(asked.tracked_eyes)};
    Answer answer = simple_answer(VYSP_OP_ERROR_NO_ERROR, vysp_response_set_current_profile);
    // Writes to the server's own configuration, so the next current-profile request returns this
    // profile. The name is not checked against config.profiles, nor is it added there.
    answer.commit = [&config, chosen] { config.current_profile = chosen; };
    return answer;
}

Answer stream_status() {
    return answer_with(VYSP_OP_ERROR_NO_ERROR,
                       [](vysp_context_t* context, uint32_t id, vysp_op_error_t, vysp_send_func_t send, void* user) {
                           // This message has no op error field, so one forced by a fault does not
                           // show in the answer.
                           return vysp_response_notify_stream_status(context, id, send, user);
                       });
}

}  // namespace

// The engine fills the answer's flags by position in the member order of vysp_features_t, where
// position 2 (gaze point) is feature_4 and position 4 (stream-status reports) is feature_3.
vysp_features_t engine_features(const FakeEngineConfig& config, const FakeDevice* device) {
    vysp_features_t features{};
    // The two branches set separate flags: a client that named a device learns about that device's
    // streams and display information, one without a device about listing and the firmware
    // permission. Flags not named in the branch taken stay 0.
    if (device != nullptr) {
        features.feature_1 = device->head_pose ? 1 : 0;
        features.feature_2 = config.display_info ? 1 : 0;
        features.feature_4 = device->gaze_point ? 1 : 0;
        features.feature_3 = 1;  // stream status reports
        features.feature_11 = device->user_presence ? 1 : 0;
#if defined(IRVOS_RESEARCH_BUILD)
        features.feature_13 = config.accepts_statistics ? 1 : 0;
#endif
    } else {
        features.feature_8 = 1;  // device listing
        features.feature_9 = 1;  // device-list changes
        features.feature_10 = config.fw_upgrade_settable ? 1 : 0;
    }
    return features;
}

// Works out the answer and leaves sending it to the caller. Changes to subscriptions and the
// current profile are returned as a commit for the caller to run, but initialize stores the URL
// and the link right away. The configuration is not const because the commit of a profile change
// writes to it.
Answer answer_request(const vysp_message_t& request, CommandConnection& client, ConnectionTable& connections,
                      FakeEngineConfig& config) {
    for (const StreamRule& rule : kStreamRules) {
        if (request.type == rule.start) {
            return stream_start(rule, client, config);
        }
        if (request.type == rule.stop) {
            return stream_stop(rule, client, config);
        }
    }
#if defined(IRVOS_RESEARCH_BUILD)
    // An engine that does not take statistics does not know the message: it is a type 0 there.
    const bool unknown = request.type == VYSP_OP_TYPE_REQUEST_SEND_STATISTICS && !config.accepts_statistics;
    // Only the choice of case uses the replaced type; the log and the fault lookup in answer() go
    // by request.type, so a fault set for the statistics request still applies.
    const vysp_op_type_t type = unknown ? vysp_op_type_t{VYSP_OP_TYPE_NONE} : request.type;
#else
    const vysp_op_type_t type = request.type;
#endif
    switch (type) {
#if defined(IRVOS_RESEARCH_BUILD)
        case VYSP_OP_TYPE_REQUEST_SEND_STATISTICS:
            return simple_answer(VYSP_OP_ERROR_NO_ERROR, vysp_response_send_statistics);
#endif
        case VYSP_OP_TYPE_NONE: {
            // A type the protocol does not know: the engine says so, then forgets the client.
            Answer answer = simple_answer(VYSP_OP_ERROR_INVALID_OPERATION, vysp_signal_invalid_operation);
            // Takes effect after the answer has been queued, so the client is still told about the
            // invalid operation.
            answer.ends_client = true;
            return answer;
        }
        case VYSP_OP_TYPE_REQUEST_INITIALIZE:
            return initialize(request, client, connections, config);
        case VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO:
            return display_info(config);
        case VYSP_OP_TYPE_REQUEST_LIST_DEVICES:
            return list_answer(config.devices, kMostDevices, device_entry, vysp_response_list_devices);
        case VYSP_OP_TYPE_REQUEST_LAUNCH_CONFIG_TOOL:
            // Starts no tool; the request just gets a success answer.
            return simple_answer(VYSP_OP_ERROR_NO_ERROR, vysp_response_launch_config_tool);
        case VYSP_OP_TYPE_REQUEST_LIST_PROFILES:
            return list_answer(config.profiles, kMostProfiles, profile_entry, vysp_response_list_profiles);
        case VYSP_OP_TYPE_REQUEST_GET_CURRENT_PROFILE:
            return current_profile(config);
        case VYSP_OP_TYPE_REQUEST_SET_CURRENT_PROFILE:
            return set_current_profile(request, config);
        case VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS:
            return stream_status();
        case VYSP_OP_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED:
            return simple_answer(config.fw_upgrade_settable ? VYSP_OP_ERROR_NO_ERROR : VYSP_OP_ERROR_NOT_SUPPORTED,
                                 vysp_response_set_fw_upgrade_allowed);
        default: {
            // Answers, subscription messages and the requests the engine does not serve
            // (wearable): no answer, and the client is forgotten.
            Answer none;
            // With sent left unset, answer() builds nothing and takes no fault, and goes straight
            // to ending the client.
            none.ends_client = true;
            return none;
        }
    }
}

}  // namespace irvos::testing::fake_engine
