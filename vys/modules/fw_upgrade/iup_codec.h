/* The iup codec: the network tracker's firmware upgrade protocol on TCP port 4459. Fixed
 * 20-byte commands go to the tracker; each is answered by a response of the same type whose
 * size depends on the type, and the tracker may send state responses of its own while another
 * response is awaited. Words are unsigned 32-bit little-endian. The command builders and the
 * response parser are the upgrader's side; the response builders and the command parser are
 * the tracker's. Wire layout: docs/firmware-upgrade.md. */
#ifndef IRVOS_VYS_MODULES_FW_UPGRADE_IUP_CODEC_H
#define IRVOS_VYS_MODULES_FW_UPGRADE_IUP_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IUP_COMMAND_SIZE 20
#define IUP_HEADER_SIZE 20
#define IUP_TEXT_SIZE 128

/* A command, and the response that answers it. */
typedef enum iup_command_type_t {
    IUP_COMMAND_VERSION = 0,
    IUP_COMMAND_STATE = 1,
    IUP_COMMAND_UPLOAD = 2,
    IUP_COMMAND_UPGRADE = 3,
    IUP_COMMAND_FACTORY_RESET = 4,
    IUP_COMMAND_METADATA = 5
} iup_command_type_t;

/* The tracker's system state in a state response. */
typedef enum iup_systems_state_t {
    IUP_SYSTEM_STATE_NORMAL = 0,
    IUP_SYSTEM_STATE_TRANSFERRING = 1,
    IUP_SYSTEM_STATE_UPLOAD_STARTED = 2,
    IUP_SYSTEM_STATE_FINISHED = 3,
    IUP_SYSTEM_STATE_OTHER = 4
} iup_systems_state_t;

/* Result of the parsers; the response builders take one to choose the status they write. */
typedef enum iup_codec_result_t {
    IUP_RESULT_OK = 0,
    IUP_RESULT_INTERNAL = 1,          /* status 1, or a status of 5 or more */
    IUP_RESULT_INVALID_PARAMETER = 2, /* bytes missing, or status 2 */
    IUP_RESULT_NOT_A_MESSAGE = 3,     /* first word not 1 */
    IUP_RESULT_OPERATION_FAILED = 4,  /* status 3 */
    IUP_RESULT_NOT_SUPPORTED = 5,     /* a type above 5, or status 4 */
    IUP_RESULT_DOWNGRADE = 6          /* never produced by the parsers */
} iup_codec_result_t;

/* A parsed response: the type, then what that type carries. */
typedef struct iup_response_t {
    uint32_t type;
    uint32_t version;      /* version */
    uint32_t system_state; /* state */
    uint32_t progress;     /* state */
    char generation[IUP_TEXT_SIZE]; /* metadata, each NUL-terminated */
    char platform_type[IUP_TEXT_SIZE];
    char firmware_version[IUP_TEXT_SIZE];
} iup_response_t;

/* A parsed command. */
typedef struct iup_command_t {
    uint32_t type;
    uint32_t argument; /* upload: the image size in bytes */
} iup_command_t;

/* Command builders: each clears `buffer`, writes its 20 bytes and answers 20; with a missing
 * buffer or one under 20 bytes it writes nothing and answers 0. */
size_t iup_version_command(void* buffer, size_t size);
size_t iup_state_command(void* buffer, size_t size);
size_t iup_upload_command(void* buffer, size_t size, uint32_t image_size);
size_t iup_upgrade_command(void* buffer, size_t size);
size_t iup_factory_reset_command(void* buffer, size_t size);
size_t iup_metadata_command(void* buffer, size_t size);

/* The size of a response of `type` (header and payload); 0 for a type above 5. */
size_t get_iup_response_size(uint32_t type);

/* Reads the response at the start of `bytes`: 2 when bytes are missing (under 20, or under the
 * type's size), 3 when the first word is not 1, 1, 2, 4 or 5 for status 1, 2, 3 or 4 (1 for a
 * larger status), 5 for a type above 5; else 0 with `response` filled. */
int32_t iup_parse_response(const void* bytes, size_t size, iup_response_t* response);

/* Response builders (the tracker's side). The status comes from `result`: 0 → 0, 1 → 1,
 * 2 → 2, 3 → 4, 4 → 3, 5 → 4, anything else → 1. Each clears `buffer` and answers the
 * response's size, or writes nothing and answers 0 when the buffer is missing or too small. */
size_t iup_version_response(void* buffer, size_t size);  /* 24, version 2, status 0 */
/* 28; the system state is the device state for 0 to 3, and 3 for any larger device state. */
size_t iup_state_response(void* buffer, size_t size, uint32_t device_state, uint32_t progress, int32_t result);
size_t iup_upload_response(void* buffer, size_t size, int32_t result);        /* 20 */
size_t iup_upgrade_response(void* buffer, size_t size, int32_t result);       /* 20 */
size_t iup_factory_reset_response(void* buffer, size_t size, int32_t result); /* 20 */
size_t iup_error_response(void* buffer, size_t size, uint32_t type, int32_t result); /* 20, header only */
/* 404; each text is cut to 127 characters. Null texts are written empty. */
size_t iup_metadata_response(void* buffer, size_t size, const char* generation, const char* platform_type,
                             const char* firmware_version, int32_t result);

/* Reads the command at the start of `bytes`, with the same results as iup_parse_response;
 * the argument is taken from offset 16. */
int32_t iup_parse_command(const void* bytes, size_t size, iup_command_t* command);

#ifdef __cplusplus
}
#endif

#endif
