/* The engine's device manager: the table of every tracker that a platform module has reported
 * (one record per device URL, never removed while the engine runs), the loading of the signed
 * platform modules, and one thread, "devmgr processing_thread", that applies the modules' device
 * changes to the table, tells the device-list subscribers about them and hands queued samples to
 * the stream subscribers. Module callbacks only copy into the manager's rings and wake the
 * thread; subscribers are called on that thread with no lock of the manager held, from private
 * copies of the tables, so they may subscribe and unsubscribe from inside a callback.
 *
 * Every operation returns false (or nothing) at once when the manager is null. */
#ifndef IRVOS_VYS_SRC_DEVMGR_DEVICE_MANAGER_H
#define IRVOS_VYS_SRC_DEVMGR_DEVICE_MANAGER_H

#include <stdbool.h>
#include <stdint.h>

#include "vys/modules/platmod_spec/platmod.h"
#include "vys/src/engine_log/vys_log.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct devmgr_t devmgr_t;

/* Kinds of a device-list change, numbered as the modules number them. */
enum { DEVMGR_DEVICE_ADDED = 0, DEVMGR_DEVICE_CHANGED = 1, DEVMGR_DEVICE_REMOVED = 2 };

typedef struct devmgr_gaze_point_sample_t {
    int64_t timestamp_us;
    bool valid; /* the module's validity was 1 */
    float x;    /* normalised display coordinates */
    float y;
} devmgr_gaze_point_sample_t;

typedef struct devmgr_head_pose_sample_t {
    int64_t timestamp_us;
    bool position_valid;
    float position_x, position_y, position_z; /* millimetres */
    bool rotation_valid_x, rotation_valid_y, rotation_valid_z;
    float rotation_x, rotation_y, rotation_z; /* radians */
} devmgr_head_pose_sample_t;

/* Subscriber callbacks; a subscriber is the triple (callback, context, handle). Records are lent
 * for the call. */
typedef void (*devmgr_device_list_change_callback_t)(const char* url, int64_t timestamp_us, uint32_t kind,
                                                     uint32_t readiness, void* context, uint64_t handle);
typedef void (*devmgr_gaze_point_callback_t)(const devmgr_gaze_point_sample_t* sample, void* context,
                                             uint64_t handle);
typedef void (*devmgr_user_presence_callback_t)(uint32_t status, int64_t timestamp_us, void* context,
                                                uint64_t handle);
typedef void (*devmgr_head_pose_callback_t)(const devmgr_head_pose_sample_t* sample, void* context, uint64_t handle);

/* Builds the manager, loads the signed modules of `platform_modules_path` (kept, not copied: the
 * caller keeps it alive) and starts the thread. False when the log function is missing, the
 * result holder is missing, or a resource of the manager itself cannot be made; a module that
 * does not load never fails the creation. */
bool devmgr_create(devmgr_t** devmgr, uint8_t fw_upgrade_allowed, vys_custom_log_t log,
                   const char* platform_modules_path);
/* Ends the thread, then releases every record and destroys every module. */
void devmgr_destroy(devmgr_t* devmgr);

/* True when a record for the URL exists and the device is connected. */
bool devmgr_device_exists(devmgr_t* devmgr, const char* url);
/* Calls receiver(url, one time stamp of the system clock, 0, readiness, receiver_context, handle)
 * for every connected device, newest first. */
void devmgr_enumerate_devices(devmgr_t* devmgr, devmgr_device_list_change_callback_t receiver, void* receiver_context,
                              uint64_t handle);
/* The last information the device's module reported, when it reported it as valid. */
bool devmgr_get_device_info(devmgr_t* devmgr, const char* url, platmod_device_info_t* device_info);
/* True when the device's stream list is valid and holds the id. */
bool devmgr_stream_supported(devmgr_t* devmgr, const char* url, uint32_t stream_id);

/* Stream subscriptions. The first subscriber of a stream subscribes the module (when the device
 * is connected; otherwise the subscriber stays and the stream starts when the device connects),
 * the last one to leave unsubscribes it. False for an identical subscriber already present, an
 * unknown URL or a failure to start the stream. */
bool devmgr_gaze_point_subscribe(devmgr_t* devmgr, const char* url, devmgr_gaze_point_callback_t callback,
                                 void* context, uint64_t handle);
bool devmgr_user_presence_subscribe(devmgr_t* devmgr, const char* url, devmgr_user_presence_callback_t callback,
                                    void* context, uint64_t handle);
bool devmgr_head_pose_subscribe(devmgr_t* devmgr, const char* url, devmgr_head_pose_callback_t callback,
                                void* context, uint64_t handle);
void devmgr_gaze_point_unsubscribe(devmgr_t* devmgr, const char* url, devmgr_gaze_point_callback_t callback,
                                   void* context, uint64_t handle);
void devmgr_user_presence_unsubscribe(devmgr_t* devmgr, const char* url, devmgr_user_presence_callback_t callback,
                                      void* context, uint64_t handle);
void devmgr_head_pose_unsubscribe(devmgr_t* devmgr, const char* url, devmgr_head_pose_callback_t callback,
                                  void* context, uint64_t handle);

/* Device-list changes. A new subscriber is first told "added" for every connected device (as are
 * the other subscribers registered with the same callback function). */
bool devmgr_device_list_changes_subscribe(devmgr_t* devmgr, devmgr_device_list_change_callback_t callback,
                                          void* context, uint64_t handle);
void devmgr_device_list_changes_unsubscribe(devmgr_t* devmgr, devmgr_device_list_change_callback_t callback,
                                            void* context, uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif
