/* The SCP codec: the 24-byte requests that ask the USB device service (target 0) or the tracker
 * behind it (target 1) for version, state, status and metadata, and the reader of their
 * answers. Words are unsigned 32-bit little-endian. Wire layout: docs/usb-service-protocol.md. */
#ifndef IRVOS_VYS_MODULES_FW_UPGRADE_SCP_CODEC_H
#define IRVOS_VYS_MODULES_FW_UPGRADE_SCP_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCP_REQUEST_SIZE 24
#define SCP_ANSWER_HEADER_SIZE 24
/* Metadata text lines are read from at most this many payload bytes. */
#define SCP_METADATA_MAX 512
#define SCP_TEXT_SIZE 512

typedef enum scp_item_kind_t {
    SCP_ITEM_VERSION = 0,
    SCP_ITEM_STATE = 1,
    SCP_ITEM_STATUS = 2,
    SCP_ITEM_METADATA = 3
} scp_item_kind_t;

/* The three texts of a metadata answer, NUL-terminated; empty when the answer lacks the key. */
typedef struct scp_metadata_texts_t {
    char upgrade_protocol_version[SCP_TEXT_SIZE]; /* "/fw/upgradeprotocolversion" */
    char platform_type[SCP_TEXT_SIZE];            /* "/hw/platformtype" */
    char i2_server_version[SCP_TEXT_SIZE];        /* "/fw/i2serverversion" */
} scp_metadata_texts_t;

/* A parsed answer: the item, then its 32-bit value (version, state capped at 6, status) or, for
 * metadata, the texts. */
typedef struct scp_answer_t {
    scp_item_kind_t kind;
    union {
        uint32_t value;
        scp_metadata_texts_t metadata;
    };
} scp_answer_t;

/* Each clears `buffer`, writes its request and answers 24; with a missing buffer or one under
 * 24 bytes it writes nothing and answers 0. Version, state and status ask the service (target
 * 0), metadata the tracker (target 1). */
size_t scp_version(void* buffer, size_t size);
size_t scp_state(void* buffer, size_t size);
size_t scp_status(void* buffer, size_t size);
size_t scp_metadata(void* buffer, size_t size);

/* Reads one answer of `size` bytes (header and payload as far as they arrived): 0 read; 2 bytes
 * missing (under 24, or a value payload under 4 bytes); 3 not an answer (first word not 1);
 * for a non-zero status: -5 gives 5, -2 gives 2, any other 1; an item outside 1 to 4 gives 5.
 * Metadata lines ("key=value\n") are read from the payload bytes that arrived, at most 512 and
 * no more than the announced payload size; a last line without its line feed is ignored. */
int32_t scp_parse(const void* bytes, size_t size, scp_answer_t* answer);

#ifdef __cplusplus
}
#endif

#endif
