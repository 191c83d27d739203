// The profile requests, answered by the embedding program's profile handlers: list, get the
// current one, set the current one. Names are cut to 63 characters, a correction or tracked-eyes
// value above 2 becomes 0, and a list holds at most 10 profiles.
#include "vys/src/service/internal/request_handling.h"

namespace irvos::vys {
namespace {

// Sizes the array in ProfileList and is also the bound receive_profile checks, so storage and
// limit cannot drift apart.
constexpr int32_t kMaxProfiles = 10;
// Highest value let through for both correction and tracked_eyes: 2 is kept, 3 is replaced.
constexpr uint32_t kMaxProfileValue = 2;

// Collects the profiles behind the untyped pointer given to the list handler. It lives on the
// stack of handle_list_profiles, so the pointer is good only until that function returns.
struct ProfileList {
    vysp_profile_t profiles[kMaxProfiles]{};
    // Both the next free index and the number of profiles handed to the answer's builder.
    int32_t count = 0;
};

// Serves both directions: handler profiles on their way to the client and the client's profile on
// its way to the handler, so both obey the same limits. It needs only the members name, correction
// and tracked_eyes.
template <typename From>
vysp_profile_t profile_from(const From& from) {
    vysp_profile_t profile{};
    copy_text(profile.name, from.name);
    // An out-of-range value falls back to 0 instead of being clamped: 5 gives 0, not 2.
    profile.correction = from.correction > kMaxProfileValue ? 0 : from.correction;
    profile.tracked_eyes = from.tracked_eyes > kMaxProfileValue ? 0 : from.tracked_eyes;
    return profile;
}

// The receiver the list handler calls once per profile; profiles beyond the tenth are ignored.
void receive_profile(void* list, const vys_profile_t* profile) {
    auto* profiles = static_cast<ProfileList*>(list);
    // With count at 10 the next write would land past the array, so the call returns without
    // storing or logging.
    if (profiles == nullptr || profile == nullptr || profiles->count >= kMaxProfiles) return;
    profiles->profiles[profiles->count++] = profile_from(*profile);
}

}  // namespace

// An absent or failing handler still leads to an answer, with the outcome in op_error.
// request.error is left alone unless the builder fails, so an unsupported request does not end the
// client.
void handle_list_profiles(request_context_t& request, const vysp_message_t& message) {
    const vys_feature_handler_profiles_t& handler = request.core->feature_handlers.profiles;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    ProfileList list;
    if (handler.list == nullptr) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "List profiles is not supported!");
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    } else if (!handler.list(&list, receive_profile, handler.user_data, request.core)) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "List profiles could not get for client %d!",
                    request.client->client_id);
        op_error = VYSP_OP_ERROR_OPERATION_FAILED;
    }
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request list profiles %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_list_profiles(vysp, id, op_error, list.profiles, list.count,
                                                   forward_vysp_data_to_send_func, forwarding);
            });
}

void handle_get_current_profile(request_context_t& request, const vysp_message_t& message) {
    const vys_feature_handler_profiles_t& handler = request.core->feature_handlers.profiles;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    // Stays zeroed when the handler is absent or fails; the answer then carries an empty name and
    // zeros beside the error.
    vysp_profile_t profile{};
    if (handler.get_current_func == nullptr) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "Get current profile is not supported!");
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    } else {
        vys_profile_t current{};
        if (handler.get_current_func(&current, handler.user_data)) {
            // The handler fills a fixed array, so the last byte is forced to zero before the name
            // is read as text.
            current.name[sizeof current.name - 1] = '\0';
            profile = profile_from(current);
        } else {
            REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Current profile could not get for client %d!",
                        request.client->client_id);
            op_error = VYSP_OP_ERROR_OPERATION_FAILED;
        }
    }
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request get current profile %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_get_current_profile(vysp, id, op_error, &profile, forward_vysp_data_to_send_func,
                                                         forwarding);
            });
}

void handle_set_current_profile(request_context_t& request, const vysp_message_t& message) {
    const vys_feature_handler_profiles_t& handler = request.core->feature_handlers.profiles;
    vysp_op_error_t op_error = VYSP_OP_ERROR_NO_ERROR;
    if (handler.set_current_func == nullptr) {
        REQUEST_LOG(request, VYS_LOG_LEVEL_INFO, "Set current profile is not supported!");
        op_error = VYSP_OP_ERROR_NOT_SUPPORTED;
    } else {
        // The client's values are limited before the handler sees them: a correction of 7 arrives
        // as 0. The payload is read only when a handler exists to take it.
        const vysp_profile_t requested = profile_from(*message.payload.request_set_current_profile.profile);
        vys_profile_t profile{};
        copy_text(profile.name, requested.name);
        profile.correction = requested.correction;
        profile.tracked_eyes = requested.tracked_eyes;
        if (!handler.set_current_func(&profile, handler.user_data)) {
            REQUEST_LOG(request, VYS_LOG_LEVEL_WARNING, "Current profile could not set for client %d!",
                        request.client->client_id);
            op_error = VYSP_OP_ERROR_OPERATION_FAILED;
        }
    }
    // This answer carries only the outcome; the profile as limited above is not echoed to the
    // client.
    respond(request, message, VYS_LOG_LEVEL_WARNING, "VYSP error on request set current profile %s",
            [&](vysp_context_t* vysp, uint32_t id, forwarding_context_t* forwarding) {
                return vysp_response_set_current_profile(vysp, id, op_error, forward_vysp_data_to_send_func,
                                                         forwarding);
            });
}

}  // namespace irvos::vys
