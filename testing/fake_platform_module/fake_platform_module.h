/* A platform module for tests (libplatmod_fake*.so): it exports the platmod_ interface and, beside
 * it, the fake_platmod_ functions below, through which a test reports device changes, delivers
 * samples to whatever the engine subscribed and reads what the engine asked of the module. A
 * test reaches them with dlsym on its own dlopen of the same file (the dynamic loader hands out
 * the instance the engine loaded). Builds: libplatmod_fake.so (complete, version 1),
 * libplatmod_fake_v2.so (answers version 2), libplatmod_fake_incomplete.so (lacks
 * platmod_head_pose2_unsubscribe and platmod_wearable_subscribe). */
#ifndef IRVOS_TESTING_FAKE_PLATFORM_MODULE_H
#define IRVOS_TESTING_FAKE_PLATFORM_MODULE_H

#include "vys/modules/platmod_spec/platmod.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fake_platmod_stream_counts_t {
    uint32_t subscribes;   /* successful subscribe calls */
    uint32_t unsubscribes; /* successful unsubscribe calls */
    uint32_t subscribed;   /* 1 while a callback is registered */
} fake_platmod_stream_counts_t;

/* Reports the change for the device of change->url (the device is made at its first report and
 * keeps its handle); a REMOVED change also drops the device's subscriptions, as a real module
 * does. Called on the caller's thread. */
void fake_platmod_report(const platmod_device_change_t* change);
/* Queues a change that the next platmod_create reports before it returns. */
void fake_platmod_report_on_create(const platmod_device_change_t* change);
/* The next platmod_create answers `error` (0: succeeds again). */
void fake_platmod_fail_create(platmod_error_t error);
/* The next subscribe of `stream` answers `error` without subscribing. */
void fake_platmod_fail_next_subscribe(platmod_stream_t stream, platmod_error_t error);

/* Delivers one sample to the subscribed callback of the URL's device: 1 when one was subscribed. */
int fake_platmod_gaze(const char* url, const platmod_gaze_point_t* point);
int fake_platmod_presence(const char* url, uint32_t status, int64_t timestamp_us);
int fake_platmod_head_pose(const char* url, const platmod_head_pose_t* pose);

fake_platmod_stream_counts_t fake_platmod_counts(const char* url, platmod_stream_t stream);
/* Calls of the per-device functions other than the stream ones (display area, calibration, head
 * pose 2, wearable). */
uint32_t fake_platmod_device_calls(void);
/* Writes a line through the engine's log callback. */
void fake_platmod_log(platmod_log_level_t level, const char* text);
/* Reads the engine's clock. */
int64_t fake_platmod_clock(void);
/* The firmware-upgrade flag given at creation or set since; -1 while not created. */
int64_t fake_platmod_fw_upgrade_allowed(void);

#ifdef __cplusplus
}
#endif

#endif
