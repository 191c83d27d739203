/* The itp packet parser: turns bytes received from a tracker into decoded packets, one
 * itp_package_t at a time, with their values written into the rest of the caller's region.
 * Calling order: create once; for every received block add it, then parse until
 * ITP_PARSER_ERROR_NEED_MORE_DATA; destroy at the end. A package's values, with the texts and
 * blobs they point to (inside the payload), stay valid until the next parse or destroy. Every
 * failure is logged through the caller's callback. Also here: the helpers of the separate
 * 18-byte time-synchronisation packet.
 *
 * The platform module's revision (IRVOS_PLATMOD_BUILD) adds the eye-tracker image stream (xds
 * 1288) and lists of LED configurations, and gives every value a 512-byte data area. The research
 * build (IRVOS_RESEARCH_BUILD) adds the face-type operations (3300, 3310, 3320) and notification
 * (3330), and keeps texts of up to 511 characters in key/value records and configuration keys. */
#ifndef IRVOS_ITP_PARSER_H
#define IRVOS_ITP_PARSER_H

#include <stdint.h>

#include "modules/tracker/src/itp/eqp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parser's own record takes the first 1,216 bytes of the caller's region (8-byte aligned);
 * decoded values take the rest. */
#define ITP_PARSER_RECORD_SIZE 1216u
/* Largest payload the parser buffers; a tracker announcing more is skipped packet by packet.
 * Big enough for the largest image or file a tracker sends. */
#define ITP_PARSER_MAX_PAYLOAD (16u * 1024u * 1024u)
/* Most entries a float-array or string-array value holds. */
#define ITP_PARSER_MAX_ARRAY 10u

typedef enum itp_parser_error {
    ITP_PARSER_ERROR_NO_ERROR = 0,
    ITP_PARSER_ERROR_NEED_MORE_DATA = 1,
    ITP_PARSER_ERROR_UNKNOWN = 2,
    ITP_PARSER_ERROR_BUFFER_TOO_SMALL = 3,
    ITP_PARSER_ERROR_MESSAGE_TOO_BIG = 4,
    ITP_PARSER_ERROR_PROTOCOL = 5,
    ITP_PARSER_ERROR_INVALID_PARAMETER = 6,
    ITP_PARSER_ERROR_PROTOCOL_LEGACY_BAD_FORMAT = 7,
    ITP_PARSER_ERROR_PROTOCOL_LEGACY_MISSING_UPGRADE = 8,
    ITP_PARSER_ERROR_PROTOCOL_UNKNOWN_OPERATION = 9,
    ITP_PARSER_ERROR_PROTOCOL_UNSUPPORTED_OPERATION = 10,
    ITP_PARSER_ERROR_PROTOCOL_OPERATION_FAILED = 11,
    ITP_PARSER_ERROR_PROTOCOL_INVALID_PAYLOAD = 12,
    ITP_PARSER_ERROR_PROTOCOL_UNKNOWN_ID = 13,
    ITP_PARSER_ERROR_PROTOCOL_UNAUTHORIZED = 14,
    ITP_PARSER_ERROR_PROTOCOL_EXTENSION_REQUIRED = 15,
    ITP_PARSER_ERROR_PROTOCOL_INTERNAL_ERROR = 16,
    ITP_PARSER_ERROR_PROTOCOL_STATE_ERROR = 17,
    ITP_PARSER_ERROR_PROTOCOL_INVALID_PARAMETER = 18,
    ITP_PARSER_ERROR_PROTOCOL_OPERATION_ABORTED = 19,
    ITP_PARSER_ERROR_PROTOCOL_NOT_ENABLED = 20,
    ITP_PARSER_ERROR_PROTOCOL_TOO_MANY_SUBSCRIBERS = 21
} itp_parser_error_t;

typedef enum itp_parser_log_level {
    ITP_PARSER_LOG_LEVEL_ERROR = 0,
    ITP_PARSER_LOG_LEVEL_WARNING = 1,
    ITP_PARSER_LOG_LEVEL_INFO = 2,
    ITP_PARSER_LOG_LEVEL_DEBUG = 3,
    ITP_PARSER_LOG_LEVEL_TRACE = 4
} itp_parser_log_level_t;

typedef void (*itp_parser_log_func_t)(void* user_data, itp_parser_log_level_t level, const char* text);

typedef enum itp_package_kind {
    ITP_PACKAGE_KIND_NONE = 0,
    ITP_PACKAGE_KIND_REQUEST = 1,      /* 'Q' */
    ITP_PACKAGE_KIND_RESPONSE = 2,     /* 'R' */
    ITP_PACKAGE_KIND_STREAM = 3,       /* 'S' */
    ITP_PACKAGE_KIND_L = 4,            /* 'L' */
    ITP_PACKAGE_KIND_C = 5,            /* 'C' */
    ITP_PACKAGE_KIND_NOTIFICATION = 6  /* 'N' */
} itp_package_kind_t;

/* The tracker's data streams, shared with the request builders' stream index. */
typedef enum itp_xds_stream {
    ITP_XDS_STREAM_NONE = 0,
    ITP_XDS_STREAM_GAZE = 1,              /* xds 1280 */
    ITP_XDS_STREAM_IMAGE = 2,             /* xds 1281 */
    ITP_XDS_STREAM_CLEAN_IR = 3,          /* xds 1282 */
    ITP_XDS_STREAM_1283 = 4,              /* xds 1283 */
    ITP_XDS_STREAM_PRESENCE = 5,          /* xds 1284 */
    ITP_XDS_STREAM_WEARABLE = 6,          /* xds 1285 */
    ITP_XDS_STREAM_1290 = 7,              /* xds 1290 */
    ITP_XDS_STREAM_CUSTOM = 8,            /* xds 6000 */
    ITP_XDS_STREAM_DIAGNOSTICS_IMAGE = 9, /* xds 1286 */
    ITP_XDS_STREAM_DIGITAL_SYNCPORT = 10, /* xds 1287 */
#if defined(IRVOS_PLATMOD_BUILD)
    ITP_XDS_STREAM_ET_IMAGE = 11          /* xds 1288 */
#endif
} itp_xds_stream_t;

typedef enum itp_value_type {
    ITP_VALUE_TYPE_NONE = 0,
    ITP_VALUE_TYPE_U32 = 1,
    ITP_VALUE_TYPE_S32 = 2,
    ITP_VALUE_TYPE_U64 = 3,
    ITP_VALUE_TYPE_S64 = 4,
    ITP_VALUE_TYPE_FLOAT = 5,
    ITP_VALUE_TYPE_FLOAT_ARRAY = 6,
    ITP_VALUE_TYPE_STRING = 7,
    ITP_VALUE_TYPE_STRING_ARRAY = 8,
    ITP_VALUE_TYPE_POINT2D = 9,
    ITP_VALUE_TYPE_POINT3D = 10,
    ITP_VALUE_TYPE_BLOB = 13,
    ITP_VALUE_TYPE_STREAM_TYPE_LIST = 14,
    ITP_VALUE_TYPE_STREAM_COLUMN_LIST = 15,
    ITP_VALUE_TYPE_ROW = 16,
    ITP_VALUE_TYPE_CONFIG_KEY = 18,
    ITP_VALUE_TYPE_EXTENSION_LIST = 20,
    ITP_VALUE_TYPE_KEY_VALUE_PAIRS = 21,
    ITP_VALUE_TYPE_KEY_VALUE_LIST = 22,
    ITP_VALUE_TYPE_U32_PAIR = 23,
    ITP_VALUE_TYPE_U32_PAIR_LIST = 24,
#if defined(IRVOS_PLATMOD_BUILD)
    ITP_VALUE_TYPE_LED_CONFIGURATION_LIST = 25
#endif
} itp_value_type_t;

#define ITP_TEXT_SIZE 64u           /* texts of list records: at most 63 characters */
#if defined(IRVOS_RESEARCH_BUILD)
#define ITP_KEY_VALUE_TEXT_SIZE 512u/* at most 511 characters */
/* A configuration key's value area: the u32, s32 or double at its start, or the text (at most
 * 511 characters and the terminator); the rest is zero. */
#define ITP_CONFIG_KEY_AREA_SIZE 512u
#else
#define ITP_KEY_VALUE_TEXT_SIZE 120u/* at most 119 characters */
#endif

typedef struct itp_stream_type_desc {
    uint32_t stream;  /* itp_xds_stream_t from the node's xds stream id */
    uint32_t info;    /* the node's last u32 */
    char first_text[ITP_TEXT_SIZE];
    char second_text[ITP_TEXT_SIZE];
} itp_stream_type_desc_t;

typedef struct itp_stream_column_desc {
    uint32_t column_id;    /* the node's first u32 */
    uint32_t second_value; /* its fourth child */
    uint32_t third_value;  /* its fifth child */
    char first_text[ITP_TEXT_SIZE];
    char second_text[ITP_TEXT_SIZE];
} itp_stream_column_desc_t;

typedef struct itp_extension_desc {
    uint32_t first_value;
    uint32_t second_value;
    char name[ITP_TEXT_SIZE];
    uint32_t third_value;
} itp_extension_desc_t;

typedef struct itp_key_value {
    uint32_t key;
    char value[ITP_KEY_VALUE_TEXT_SIZE];
} itp_key_value_t;

typedef struct itp_u32_pair {
    uint32_t first;
    uint32_t second;
} itp_u32_pair_t;

#if defined(IRVOS_PLATMOD_BUILD)
/* One LED configuration node (12000): three u32 and a fixed16x16. */
typedef struct itp_led_configuration {
    uint32_t first;
    uint32_t second;
    uint32_t third;
    float value;
} itp_led_configuration_t;

#define ITP_VALUE_DATA_SIZE 512u
#else
#define ITP_VALUE_DATA_SIZE 64u
#endif

typedef struct itp_column_value itp_column_value_t;

/* A u32 type tag and a data area (ITP_VALUE_DATA_SIZE bytes) whose content depends on it. */
typedef struct itp_value {
    uint32_t type; /* itp_value_type_t */
    union {
        uint32_t u32;
        int32_t s32;
        uint64_t u64;
        int64_t s64;
        float f;
        struct { uint32_t count; const float* values; } float_array;
        const char* string;
        struct { uint32_t count; const char* const* values; } string_array;
        struct { float x, y; } point2d;
        struct { float x, y, z; } point3d;
        struct { uint64_t size; const uint8_t* data; } blob;
        struct { uint32_t count; const itp_stream_type_desc_t* items; } stream_types;
        struct { uint32_t count; const itp_stream_column_desc_t* items; } stream_columns;
        struct { uint32_t count; const itp_column_value_t* columns; } row;
#if defined(IRVOS_RESEARCH_BUILD)
        const uint8_t* config_key; /* ITP_CONFIG_KEY_AREA_SIZE bytes, in the value region */
#else
        union { uint32_t u32; int32_t s32; double real; char text[ITP_VALUE_DATA_SIZE]; } config_key;
#endif
        struct { uint32_t count; const itp_extension_desc_t* items; } extensions;
        struct { uint32_t count; const itp_key_value_t* items; } key_values; /* both pair kinds */
        itp_u32_pair_t u32_pair;
        struct { uint32_t count; const itp_u32_pair_t* items; } u32_pairs;
#if defined(IRVOS_PLATMOD_BUILD)
        struct { uint32_t count; const itp_led_configuration_t* items; } led_configurations;
#endif
        uint8_t bytes[ITP_VALUE_DATA_SIZE];
    } data;
} itp_value_t;

/* One column of a stream row. */
struct itp_column_value {
    uint32_t column_id;
    itp_value_t value;
};

typedef struct itp_package {
    uint32_t transaction_id;
    itp_package_kind_t kind;
    itp_xds_stream_t stream_type;  /* 0 for packets other than stream data */
    uint32_t notification_type;    /* set for notifications only */
    uint32_t value_count;
    itp_value_t* values;           /* at the start of the value region */
} itp_package_t;

#define ITP_RESPONSE_MAX_VALUES 8u

/* What the answer of one operation carries; the ids name the values for the protocol. */
typedef struct itp_response_definition {
    uint32_t value_count;
    uint32_t value_ids[ITP_RESPONSE_MAX_VALUES];
    itp_value_type_t value_types[ITP_RESPONSE_MAX_VALUES];
} itp_response_definition_t;

/* The 18-byte time-synchronisation packet, in the host's byte order on the wire. */
#define ITP_TIMESYNC_PACKET_SIZE 18u
#define ITP_TIMESYNC_TYPE_TIMESTAMP 1u
#define ITP_TIMESYNC_TYPE_VERSION 2u

typedef struct itp_timesync_packet {
    uint32_t type;
    uint32_t sequence;
    uint32_t seconds;      /* type 1 */
    uint32_t microseconds; /* type 1 */
    uint8_t version[4];    /* type 2 */
} itp_timesync_packet_t;

typedef struct itp_parser itp_parser_t;

itp_parser_error_t itp_parser_create(itp_parser_t** out, void* region, uint32_t region_size,
                                     itp_parser_log_func_t log, void* log_user_data,
                                     eqp_alloc_func_t alloc, eqp_free_func_t free, void* alloc_user_data);
itp_parser_error_t itp_parser_destroy(itp_parser_t* parser);
/* The block must stay valid until parsing reports ITP_PARSER_ERROR_NEED_MORE_DATA; a new block
 * is refused until then. */
itp_parser_error_t itp_parser_add_data(itp_parser_t* parser, const void* bytes, uint32_t count);
itp_parser_error_t itp_parser_parse(itp_parser_t* parser, itp_package_t* out);

/* Operations not in the table give count 0. */
void itp_response_definition(uint32_t operation_id, itp_response_definition_t* out);
itp_parser_error_t itp_parser_error_from_protocol_error(uint32_t status);
/* "Unknown itp_parser error" for a code above 21. */
const char* itp_parser_string_from_error(itp_parser_error_t error);

/* Write an 18-byte request; 18, or 0 when the buffer is missing or shorter. */
uint32_t itp_timesync_timestamp(uint32_t sequence, void* buffer, uint32_t buffer_size);
uint32_t itp_timesync_version(uint32_t sequence, void* buffer, uint32_t buffer_size);
itp_parser_error_t itp_timesync_parse(const void* bytes, uint32_t count, itp_timesync_packet_t* out);

#ifdef __cplusplus
}
#endif

#endif
