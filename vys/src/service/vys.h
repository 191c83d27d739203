/* The engine's service core: the server side of the vysp service protocol. It owns no thread
 * and no socket. The servers that carry the protocol (the socket server, the web-socket server)
 * report each connection, each block of received bytes and each disconnection, and the core
 * answers through the caller's data sender. A client opens a command connection (mode 10001),
 * on which it sends requests and receives their answers, and a subscription connection (mode
 * 10002), on which it receives stream data; its initialize request links the two. A connection
 * is named by the pair (client id, server id): the server's number for the connection and the
 * engine's number for the server.
 *
 * The core creates the device manager at start-up and serves head pose, gaze point, user
 * presence and device-list changes from it; display information, the configuration tool,
 * profiles and the firmware-upgrade permission come from the caller's feature handlers.
 *
 * Threads: every function may be called from any thread, by several servers at once. A
 * disconnection is only queued; vys_process_pending_disconnects frees the clients, so a server
 * that reports a disconnection never frees a client that another thread is serving. */
#ifndef IRVOS_VYS_SRC_SERVICE_VYS_H
#define IRVOS_VYS_SRC_SERVICE_VYS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "modules/vysp/vysp_context.h"
#include "vys/src/engine_log/vys_log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vys_context_t vys_context_t;

typedef uint32_t vys_error_t;
enum {
    VYS_ERROR_NO_ERROR = 0,
    VYS_ERROR_INVALID_PARAMETER = 1,
    VYS_ERROR_BUFFER_TOO_SMALL = 2,
    VYS_ERROR_ALLOCATION_FAILED = 3,
    VYS_ERROR_NOT_SUPPORTED = 4,
    VYS_ERROR_NOT_SUBSCRIBED = 5,
    VYS_ERROR_ALREADY_SUBSCRIBED = 6,
    VYS_ERROR_CONNECTION_FAILED = 7,
    VYS_ERROR_UNKNOWN_COMMAND = 8,
    VYS_ERROR_INTERNAL = 9,
    VYS_ERROR_CLIENT_FAILED = 10,
    VYS_ERROR_STARVATION = 11,
    VYS_ERROR_DEVMGR_ERROR = 12
};

/* "VYS_ERROR_..."; any other value "Undefined irvos error (0x%x)." in a buffer of the calling
 * thread, valid until its next call. */
const char* string_from_vys_error(vys_error_t error);
/* "VYSP_ERROR_..."; the same fallback. */
const char* string_from_vysp_error(vysp_error_t error);

/* A data stream a client reports to be using: 1 to 14, 0 for any other value. */
typedef uint32_t vys_stream_t;
/* The configuration step to launch: 0 to 7. */
typedef uint32_t vys_config_tool_t;
typedef uint32_t vys_validity_t;
enum { VYS_VALIDITY_INVALID = 0, VYS_VALIDITY_VALID = 1 };
typedef uint32_t vys_profile_correction_t;   /* 0 to 2 */
typedef uint32_t vys_profile_tracked_eyes_t; /* 0 to 2 */

#define VYS_DISPLAY_ID_SIZE 64
#define VYS_PROFILE_NAME_SIZE 64

typedef struct vys_rectangle_t {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
} vys_rectangle_t;

typedef struct vys_feature_handler_get_display_info_data_t {
    char display_id[VYS_DISPLAY_ID_SIZE];
    uint32_t physical_size_mm_xy[2];
} vys_feature_handler_get_display_info_data_t;

typedef struct vys_display_info_t {
    char display_id[VYS_DISPLAY_ID_SIZE];
    uint32_t physical_size_mm_xy[2];
    vys_validity_t virtual_bounds_validity;
    vys_rectangle_t virtual_bounds_px;
} vys_display_info_t;

typedef struct vys_profile_t {
    char name[VYS_PROFILE_NAME_SIZE];
    vys_profile_correction_t correction;
    vys_profile_tracked_eyes_t tracked_eyes;
} vys_profile_t;

/* Handed to the profile-list handler, which calls it once per profile with the list handle it
 * was given; the record is lent for the call. */
typedef void (*vys_profile_receiver_t)(void* list, const vys_profile_t* profile);

/* Feature handlers, in this order. Every function may be null; each receives its record's
 * user_data last and is called on the thread of the request, with the client's lock held. */
typedef struct vys_feature_handler_get_display_info_t {
    bool (*get_display_info_func)(const char* device_url, vys_feature_handler_get_display_info_data_t* out,
                                  void* user_data);
    void* user_data;
} vys_feature_handler_get_display_info_t;

typedef struct vys_feature_handler_launch_config_tool_t {
    bool (*launch_config_tool_func)(const char* device_url, vys_config_tool_t tool, void* user_data);
    void* user_data;
} vys_feature_handler_launch_config_tool_t;

typedef struct vys_feature_handler_profiles_t {
    bool (*list)(void* list, vys_profile_receiver_t receiver, void* user_data, void* receiver_context);
    bool (*get_current_func)(vys_profile_t* out, void* user_data);
    bool (*set_current_func)(const vys_profile_t* profile, void* user_data);
    void* user_data;
} vys_feature_handler_profiles_t;

typedef struct vys_feature_handler_get_display_info2_t {
    bool (*get_display_info_func)(const char* device_url, const char* serial_number, vys_display_info_t* out,
                                  void* user_data);
    void* user_data;
} vys_feature_handler_get_display_info2_t;

typedef struct vys_feature_handler_fw_upgrade_t {
    bool (*get_fw_upgrade_allowed_func)(void* user_data); /* asked once, at creation */
    bool (*set_fw_upgrade_allowed_func)(bool allowed, void* user_data);
    void* user_data;
} vys_feature_handler_fw_upgrade_t;

typedef struct vys_feature_handlers_t {
    vys_feature_handler_get_display_info_t get_display_info;
    vys_feature_handler_launch_config_tool_t launch_config_tool;
    vys_feature_handler_profiles_t profiles;
    vys_feature_handler_get_display_info2_t get_display_info2;
    vys_feature_handler_fw_upgrade_t fw_upgrade;
} vys_feature_handlers_t;

/* Connect and disconnect of command clients, and the streams a client reports to be using.
 * Every function may be null. */
typedef struct vys_event_listeners_t {
    void (*connect_func)(uint32_t pid, void* user_data);
    void* connect_user_data;
    void (*disconnect_func)(uint32_t pid, void* user_data);
    void* disconnect_user_data;
    void (*subscribed_stream_func)(uint32_t pid, vys_stream_t stream, void* user_data);
    void* subscribed_stream_user_data;
    void (*unsubscribed_stream_func)(uint32_t pid, vys_stream_t stream, void* user_data);
    void* unsubscribed_stream_user_data;
} vys_event_listeners_t;

/* Sends one whole frame on the connection (client id, server id) and answers the bytes sent;
 * fewer than `size` means failure. It is called on the thread that produced the frame, with
 * the client's lock held, and must not call back into the core. */
typedef struct vys_data_sender_t {
    size_t (*send_data_func)(void* send_data_context, int32_t client_id, uint32_t server_id, const void* data,
                             size_t size);
    void* send_data_context;
} vys_data_sender_t;

/* Builds the core for at most `client_capacity` command clients and, apart from them, as many
 * subscription clients; the tables are copied. The device manager loads the signed platform
 * modules of `platform_modules_path`, which the caller keeps alive. Results: 1 for a missing
 * argument or a capacity below 1, 3 when memory or a lock cannot be had, 12 when the device
 * manager cannot be created. */
vys_error_t vys_context_create(vys_context_t** context, int32_t client_capacity,
                               const vys_event_listeners_t* event_listeners,
                               const vys_feature_handlers_t* feature_handlers, const vys_custom_log_t* custom_log,
                               const vys_data_sender_t* data_sender, const char* platform_modules_path);
/* Ends the device manager and frees every client. No server may call in any more. */
vys_error_t vys_context_destroy(vys_context_t* context);

/* A new command connection of the process `pid`; 3 when the core is full. */
vys_error_t vys_on_command_connect(vys_context_t* context, int32_t client_id, uint32_t server_id, uint32_t pid);
/* A new subscription connection; 3 when the core is full. */
vys_error_t vys_on_subscription_connect(vys_context_t* context, int32_t client_id, uint32_t server_id);
/* Queues the connection for clean-up at the next vys_process_pending_disconnects. */
vys_error_t vys_on_disconnect(vys_context_t* context, int32_t client_id, uint32_t server_id);
/* Cleans up every queued connection: its subscriptions are undone and its records freed. */
vys_error_t vys_process_pending_disconnects(vys_context_t* context);
/* Bytes received on a command connection: every complete request is answered. A request the
 * core does not serve, or bytes that are no valid frame, end the client (its records are
 * cleaned up at once; the connection itself is left to the server). */
vys_error_t vys_on_data(vys_context_t* context, int32_t client_id, uint32_t server_id, const void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
