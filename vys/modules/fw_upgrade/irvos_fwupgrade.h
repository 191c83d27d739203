/* libirvos_firmware_upgrade: upgrades the firmware of one tracker from a firmware package held
 * in memory ("*.irvospkg", see package_info.h).
 *
 * A context serves one tracker URL: "irvos-itp://IRVOS-<serial>" for a tracker behind the USB
 * device service, "iet-tcp://<host>" for a network tracker (TCP port 4459). Through it a
 * caller reads the tracker's generation, platform type and firmware version, reads the same
 * three texts from a package, and runs an upgrade while a state receiver hears each state
 * change. The library starts no thread and takes no lock: every call runs on the caller's
 * thread and blocks until its answer has arrived. A context must be used by one thread at a
 * time; different contexts are independent. */
#ifndef IRVOS_VYS_MODULES_FW_UPGRADE_IRVOS_FWUPGRADE_H
#define IRVOS_VYS_MODULES_FW_UPGRADE_IRVOS_FWUPGRADE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every function. */
typedef enum irvos_fwupgrade_error_t {
    IRVOS_FWUPGRADE_ERROR_NO_ERROR = 0,
    IRVOS_FWUPGRADE_ERROR_INTERNAL = 1,
    IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED = 2,
    IRVOS_FWUPGRADE_ERROR_UNKNOWN_FIRMWARE_VERSION = 3, /* not returned by this library */
    IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED = 4,
    IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER = 5,
    IRVOS_FWUPGRADE_ERROR_PACKAGE_DEVICE_MISMATCH = 6, /* not returned: callers compare metadata */
    IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE = 7,
    IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED = 8,
    IRVOS_FWUPGRADE_ERROR_ALLOCATION_FAILED = 9,
    IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE = 10,
    IRVOS_FWUPGRADE_ERROR_DOWNGRADE_NOT_SUPPORTED = 11 /* not returned by this library */
} irvos_fwupgrade_error_t;

/* The tracker's state as the upgraders report it. */
typedef enum irvos_fwupgrade_state_t {
    IRVOS_FWUPGRADE_STATE_NORMAL = 0,           /* running normally, no upgrade going on */
    IRVOS_FWUPGRADE_STATE_UPGRADE_MODE = 1,     /* in upgrade mode, waiting */
    IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED = 2,   /* the image is being sent */
    IRVOS_FWUPGRADE_STATE_TRANSFERRING = 3,     /* firmware being transferred or written */
    IRVOS_FWUPGRADE_STATE_BUSY_WRITING = 4,
    IRVOS_FWUPGRADE_STATE_FINISHED = 5,
    IRVOS_FWUPGRADE_STATE_FAILED = 6,
    IRVOS_FWUPGRADE_STATE_OTHER = 7             /* any other state, or none could be told */
} irvos_fwupgrade_state_t;

typedef struct irvos_fwupgrade_context_t irvos_fwupgrade_context_t;

/* Optional allocator for the context block; when given, both functions must be present. Blocks
 * need the alignment that malloc gives. */
typedef struct irvos_fwupgrade_custom_alloc_t {
    void* alloc_context;
    void* (*alloc)(void* alloc_context, size_t size);
    void (*free)(void* alloc_context, void* block);
} irvos_fwupgrade_custom_alloc_t;

/* Optional log sink: one call per log line; when given, the function must be present. */
typedef struct irvos_fwupgrade_custom_log_t {
    void* log_context;
    void (*log)(void* log_context, const char* text);
} irvos_fwupgrade_custom_log_t;

/* Three NUL-terminated texts. */
typedef struct irvos_fwupgrade_metadata_t {
    char generation[512];
    char platform_type[512];
    char firmware_version[512];
} irvos_fwupgrade_metadata_t;

/* Told each state change of an upgrade, on the caller's thread, from inside
 * irvos_fwupgrade_upgrade_firmware. Progress is -1 when it is not known. While the image goes
 * to a tracker behind the USB device service, state 2 comes again with the percentage of the
 * image pushed so far (up to 100); a network tracker's own state reports carry its progress. */
typedef void (*fwupgrade_state_receiver_func_t)(irvos_fwupgrade_state_t state, int32_t progress, void* user_data);

typedef struct fwupgrade_custom_state_receiver_t {
    void* user_data;
    fwupgrade_state_receiver_func_t receiver;
} fwupgrade_custom_state_receiver_t;

/* Makes a context for the tracker named by `url` and opens its connection. 5 for a null
 * `context` or `url`, a log record without its function or an allocator record without either
 * function; 9 when the block cannot be allocated; 2 for a URL of no known scheme (nothing is
 * handed out). Otherwise the context is handed out, and must be destroyed, whatever the result
 * of opening the connection (4 when the tracker's socket is absent or refuses). */
irvos_fwupgrade_error_t irvos_fwupgrade_context_create(irvos_fwupgrade_context_t** context, const char* url,
                                                       const irvos_fwupgrade_custom_alloc_t* allocator,
                                                       const irvos_fwupgrade_custom_log_t* log);

/* Closes the context's connections and releases it; 5 for null. */
irvos_fwupgrade_error_t irvos_fwupgrade_context_destroy(irvos_fwupgrade_context_t* context);

/* The tracker's upgrade-protocol version; 2 (and `version` left alone) where the upgrader does
 * not offer it. */
irvos_fwupgrade_error_t irvos_fwupgrade_get_protocol_version(irvos_fwupgrade_context_t* context, int32_t* version);

irvos_fwupgrade_error_t irvos_fwupgrade_get_state(irvos_fwupgrade_context_t* context,
                                                  irvos_fwupgrade_state_t* state);

/* The tracker's generation, platform type and firmware version. */
irvos_fwupgrade_error_t irvos_fwupgrade_get_eye_tracker_metadata(irvos_fwupgrade_context_t* context,
                                                                 irvos_fwupgrade_metadata_t* metadata);

/* The package's generation, platform type and firmware version (each at most 127 characters),
 * whatever its format version; 5 for a null pointer, a size of 0 or a package that cannot be
 * read. */
irvos_fwupgrade_error_t irvos_fwupgrade_get_package_metadata(const void* package, size_t size,
                                                             irvos_fwupgrade_metadata_t* metadata);

/* Writes the package's firmware image to the tracker and returns when the upgrade has ended.
 * 5 when an argument is missing or the package cannot be read, is not of format version "100"
 * or holds no image; 8 when the tracker or the service reports the write failed; 4 when the
 * connection ended first; 10 when the upgrade made no progress for fwupgrade_progress_wait_ms
 * or ran longer than fwupgrade_overall_wait_ms (docs/settings.md). `receiver` may be null. */
irvos_fwupgrade_error_t irvos_fwupgrade_upgrade_firmware(irvos_fwupgrade_context_t* context, const void* package,
                                                         size_t size,
                                                         const fwupgrade_custom_state_receiver_t* receiver);

/* 2 where the upgrader does not offer it. */
irvos_fwupgrade_error_t irvos_fwupgrade_factory_reset(irvos_fwupgrade_context_t* context);

#ifdef __cplusplus
}
#endif

#endif
