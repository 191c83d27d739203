// The engine-service client: the client side of the service protocol for one device or one
// engine handle. It opens a command connection (mode 10001) and a subscription connection
// (mode 10002) to the engine's socket "irvos-vysp://veyraservices", introduces itself with an
// initialize exchange that tells it which features the engine offers, sends requests and waits
// up to 3 s for their answers on the command connection, and reads head-pose and device-list
// changes from the subscription connection. It owns no thread; its failures are logged at the
// debug level under the source name "services".
//
// Locks: the command lock serialises requests, their answers, the stream-status reports and
// the reconnect; the subscription-transport lock guards the subscription transport, which is
// either lent to one waiter or read by services_process_subscriptions, never both. Where both
// are held (reconnect, term) the command lock is taken first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/sif/sif.h"
#include "modules/tracker/modules/transport/transport.h"
#include "modules/vysp/vysp.h"
#include "src/api/irvos_api.h"

struct irvos_device_t;
struct irvos_engine_t;
typedef struct irvos_display_info_t irvos_display_info_t;
typedef struct irvos_enumerated_device_t irvos_enumerated_device_t;

enum services_error_t : int32_t {
    SERVICES_ERROR_NO_ERROR = 0,
    SERVICES_ERROR_NOT_AVAILABLE = 1,
    SERVICES_ERROR_CONNECTION_FAILED = 2,
    SERVICES_ERROR_UNEXPECTED_TRANSACTION_ID = 3,
    SERVICES_ERROR_UNEXPECTED_MESSAGE_TYPE = 4,
    SERVICES_ERROR_NOT_SUPPORTED = 5,
    SERVICES_ERROR_PROTOCOL = 6,
    SERVICES_ERROR_UNKNOWN = 7,
    SERVICES_ERROR_ALREADY_SUBSCRIBED = 8,
    SERVICES_ERROR_NOT_SUBSCRIBED = 9,
    SERVICES_ERROR_OPERATION_FAILED = 10,
    SERVICES_ERROR_SERVICE_NO_RESPONSE = 11,
    SERVICES_ERROR_INTERNAL = 12,
};

// The features of the initialize answer, each on only when the engine sent exactly 1.
enum services_feature_t : int32_t {
    SERVICES_FEATURE_HEAD_POSE = 0,            // feature_1
    SERVICES_FEATURE_DISPLAY_INFO = 1,         // feature_2
    SERVICES_FEATURE_STREAM_STATUS = 2,        // feature_3
    SERVICES_FEATURE_LIST_DEVICES = 3,         // feature_8
    SERVICES_FEATURE_FW_UPGRADE_ALLOWED = 4,   // feature_10
    SERVICES_FEATURE_DEVICE_LIST_CHANGES = 5,  // feature_9
#if defined(IRVOS_RESEARCH_BUILD)
    SERVICES_FEATURE_STATISTICS = 6,           // feature_13, research build
#endif
};
#if defined(IRVOS_RESEARCH_BUILD)
inline constexpr int32_t kServicesFeatureCount = 7;
#else
inline constexpr int32_t kServicesFeatureCount = 6;
#endif

// Where the client connects.
inline constexpr const char kServicesUrl[] = "irvos-vysp://veyraservices";
// Bytes of each transport's region.
inline constexpr size_t kServicesTransportRegionSize = 18'000;
// Bytes of the region of the codec context.
inline constexpr size_t kServicesVyspRegionSize = 512;
// The longest device URL the client introduces itself with.
inline constexpr size_t kServicesUrlSize = 256;

struct services_context_t {
    irvos_api_t* api = nullptr;  // allocation and logging
    // The device URL named in every initialize; a copy, so that the caller's string need not
    // outlive the context. Empty for an engine handle.
    char url[kServicesUrlSize] = {};

    vysp_context_t* vysp = nullptr;
    alignas(16) unsigned char vysp_region[kServicesVyspRegionSize] = {};
    vysp_custom_log_t vysp_log{};
    vysp_custom_alloc_t vysp_alloc{};

    alignas(16) unsigned char sif_region[SIF_CONTEXT_REGION_SMALL] = {};  // two mutexes
    sif_context* sif = nullptr;
    sif_mutex* command_lock = nullptr;       // taken first where both are held
    sif_mutex* subscription_lock = nullptr;  // guards `subscriptions`

    uint32_t transaction_id = 0;  // command lock: the id of the last request

    transport_t* commands = nullptr;  // command lock
    alignas(16) unsigned char commands_region[kServicesTransportRegionSize] = {};
    transport_t* subscriptions = nullptr;  // subscription-transport lock
    alignas(16) unsigned char subscriptions_region[kServicesTransportRegionSize] = {};

    // Command lock: the features of the last initialize answer and what is subscribed, so that
    // a reconnect resumes it.
    uint8_t features[kServicesFeatureCount] = {};
    uint8_t head_pose_subscribed = 0;
    uint8_t device_list_changes_subscribed = 0;
};

// "SERVICES_ERROR_..." for log lines; "Undefined services error (0x%x)." otherwise.
const char* string_from_services_error(services_error_t error);
// The answer's op_error as a services error (anything above 7 is unknown).
services_error_t services_error_from_vysp_op_error(vysp_op_error_t op_error);

// Builds the context in place, connects both transports and initializes with `url` (a device
// URL, or "" for an engine handle). On failure everything built is released again.
services_error_t services_init(irvos_api_t* api, services_context_t* context, const char* url);
// Closes and releases everything; safe on a context that was never completed, and twice.
services_error_t services_term(services_context_t* context);
// New codec context, both transports connected again, initialized again, and the head-pose
// and device-list-change subscriptions resumed. The subscribed flags survive a failure.
services_error_t services_reconnect(services_context_t* context);

bool services_supports_feature(const services_context_t* context, services_feature_t feature);

services_error_t services_headpose_start(services_context_t* context);
services_error_t services_headpose_stop(services_context_t* context);
services_error_t services_device_list_change_start(services_context_t* context);
services_error_t services_device_list_change_stop(services_context_t* context);
// The engine's display-information answer carries nothing this client keeps: the request
// never succeeds and `info` is never written.
services_error_t services_get_display_info(services_context_t* context, irvos_display_info_t* info);
using services_device_receiver_t = void (*)(const irvos_enumerated_device_t* device, void* user_data);
// The receiver runs on the calling thread, with the command lock held, once per listed device.
services_error_t services_list_devices(services_context_t* context, services_device_receiver_t receiver,
                                       void* user_data);
services_error_t services_set_fw_upgrade_allowed(services_context_t* context, bool allowed);
// Reports started and stopped streams; logs nothing.
services_error_t services_notify_stream_status(services_context_t* context, const vysp_stream_t* started,
                                               int32_t started_count, const vysp_stream_t* stopped,
                                               int32_t stopped_count);

// Reads what arrived on the subscription connection without blocking and hands head poses to
// `device` and device-list changes to `engine` (either may be null: such messages are then
// dropped). Returns at once when a waiter holds the transport. An incomplete frame stays
// buffered for the next call.
services_error_t services_process_subscriptions(services_context_t* context, irvos_device_t* device,
                                                irvos_engine_t* engine);

// Lends the subscription transport to a waiter (null when the context has none or another
// thread holds it); it stays locked until services_release_subscription_transport.
transport_t* services_acquire_subscription_transport(services_context_t* context);
void services_release_subscription_transport(services_context_t* context);

// Waits on the subscription transport alone; a time-out is success with *timed_out set.
services_error_t services_wait_for_subscriptions(services_context_t* context, uint64_t timeout_us,
                                                 bool* timed_out);

// Not served by this client: logs and returns SERVICES_ERROR_NOT_AVAILABLE.
services_error_t services_clear_callback_buffers(services_context_t* context);

#if defined(IRVOS_RESEARCH_BUILD)
// Research build: hands a key and a value to the engine (message 50) and waits for its answer
// (51), under the command lock; SERVICES_ERROR_NOT_SUPPORTED (logged, nothing sent) when the
// engine did not announce statistics.
services_error_t services_send_statistics(services_context_t* context, const char* key, const char* value);
#endif
