// Copies the fields of a request that tests look at.
#include "testing/fake_engine/internal/request_event.h"

#include <cstring>

namespace irvos::testing::fake_engine {
namespace {

// Turns a decoded request into an event that owns its data, since the request's strings and lists
// are only pointers. The fields common to all requests are filled first, then those that belong to
// the type. List copies treat a null pointer or a count of zero or less as empty.
std::vector<vysp_stream_t> streams(const vysp_stream_t* list, int32_t count) {
    if (list == nullptr || count <= 0) {
        return {};
    }
    return {list, list + count};
}

}  // namespace

ClientEvent request_event(int client, const vysp_message_t& request) {
    ClientEvent event;
    event.kind = ClientEventKind::kRequest;
    event.client = client;
    event.mode = TRANSPORT_MODE_SERVICE_COMMANDS;
    event.type = request.type;
    event.transaction_id = request.id;
    switch (request.type) {
        case VYSP_OP_TYPE_REQUEST_INITIALIZE:
            // A std::string cannot be assigned from null; without a URL the event keeps its
            // default.
            if (request.payload.request_initialize.url != nullptr) {
                event.url = request.payload.request_initialize.url;
            }
            event.subscription_client_id = request.payload.request_initialize.client_id;
            break;
        case VYSP_OP_TYPE_REQUEST_LAUNCH_CONFIG_TOOL:
            event.tool = request.payload.request_launch_config_tool.tool;
            break;
        case VYSP_OP_TYPE_REQUEST_SET_CURRENT_PROFILE: {
            // The pointer is followed unchecked, so the request must carry a profile.
            const vysp_profile_t& profile = *request.payload.request_set_current_profile.profile;
            // The length is bounded by the array, so a name that fills it without a terminating
            // zero is not read past its end.
            event.profile = {std::string(profile.name, strnlen(profile.name, sizeof profile.name)), profile.correction,
                             profile.tracked_eyes};
            break;
        }
        case VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS: {
            const auto& status = request.payload.request_notify_stream_status;
            event.started = streams(status.started, status.started_count);
            event.stopped = streams(status.stopped, status.stopped_count);
            break;
        }
        case VYSP_OP_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED:
            event.allowed = request.payload.request_set_fw_upgrade_allowed.allowed;
            break;
#if defined(IRVOS_RESEARCH_BUILD)
        case VYSP_OP_TYPE_REQUEST_SEND_STATISTICS:
            event.statistics_key = request.payload.request_send_statistics.key;
            event.statistics_value = request.payload.request_send_statistics.value;
            break;
#endif
        // Other types are still logged, with the common fields alone.
        default:
            break;
    }
    return event;
}

}  // namespace irvos::testing::fake_engine
