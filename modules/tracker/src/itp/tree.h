/* Readers and writers of the itp compound nodes: lists, stream rows and columns, stream type
 * and column descriptions, extensions, key/value pairs, points, u32 pairs and configuration
 * keys. Fixed-size nodes must carry exactly their header (node id and child count); lists,
 * rows and configuration keys are recognised by node id alone. A reader of a fixed-size node
 * reads all its children even after one failed, and fails if any did; writers likewise.
 * All return 0 or -1. Texts are pointers: into the payload when decoded. */
#ifndef IRVOS_ITP_TREE_H
#define IRVOS_ITP_TREE_H

#include <stdint.h>

#include "modules/tracker/src/itp/field.h"
#include "modules/tracker/src/itp/sbuff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stream type description (node 5001: u32 id, string, string, u32). */
typedef struct tree_xds_sttype {
    uint32_t xds_stream_id; /* first child */
    uint32_t info;          /* fourth child */
    const char* first_text; /* second child */
    const char* second_text;/* third child */
} tree_xds_sttype_t;

/* Stream column description (node 5000: u32, string, string, u32, u32). */
typedef struct tree_xds_stcol {
    uint32_t column_id;     /* first child */
    uint32_t second_value;  /* fourth child */
    uint32_t third_value;   /* fifth child */
    const char* first_text; /* second child */
    const char* second_text;/* third child */
} tree_xds_stcol_t;

/* Protocol extension (node 9000: u32, u32, string, u32). */
typedef struct tree_extension {
    uint32_t first_value;  /* first child */
    uint32_t second_value; /* second child */
    uint32_t third_value;  /* fourth child */
    const char* name;      /* third child */
} tree_extension_t;

#if defined(IRVOS_PLATMOD_BUILD)
/* LED configuration (node 12000, exactly four children: three u32 and a fixed16x16); the
 * platform module's revision only. */
typedef struct tree_led_conf {
    uint32_t first;
    uint32_t second;
    uint32_t third;
    float value;
} tree_led_conf_t;
#endif

typedef struct tree_keyvaluepair {
    uint32_t key;
    const char* value;
} tree_keyvaluepair_t;

typedef enum tree_confkey_value_type {
    TREE_CONFKEY_NONE = 0,
    TREE_CONFKEY_U32 = 1,
    TREE_CONFKEY_S32 = 2,
    TREE_CONFKEY_REAL = 3,
    TREE_CONFKEY_STRING = 4
} tree_confkey_value_type_t;

/* Configuration key (node 6000: string name, three u32, then nothing, one value, or nested
 * keys). */
typedef struct tree_confkey {
    const char* name;
    uint32_t second_value; /* second child */
    uint32_t third_value;  /* third child */
    uint32_t fourth_value; /* fourth child */
    tree_confkey_value_type_t value_type;
    union {
        uint32_t u32;
        int32_t s32;
        double real;
        const char* string;
    } value;
} tree_confkey_t;

int tree_encode_list(sbuff_t* cursor, uint32_t item_count, uint32_t attribute);
/* A child count of 0 fails; item count = child count - 1. */
int tree_decode_list(sbuff_t* cursor, uint32_t* out_item_count, uint32_t* out_attribute);
int tree_encode_xds_row(sbuff_t* cursor, uint32_t column_count);
int tree_decode_xds_row(sbuff_t* cursor, uint32_t* out_column_count);
int tree_encode_xds_column(sbuff_t* cursor, uint32_t column_id);
int tree_decode_xds_column(sbuff_t* cursor, uint32_t* out_column_id);
int tree_encode_u32_pair(sbuff_t* cursor, uint32_t first, uint32_t second);
int tree_decode_u32_pair(sbuff_t* cursor, uint32_t* out_first, uint32_t* out_second);
int tree_encode_point2d(sbuff_t* cursor, double x, double y);
int tree_decode_point2d(sbuff_t* cursor, double* x, double* y);
int tree_encode_point3d(sbuff_t* cursor, double x, double y, double z);
int tree_decode_point3d(sbuff_t* cursor, double* x, double* y, double* z);
int tree_encode_point3d_f(sbuff_t* cursor, float x, float y, float z);
int tree_decode_point3d_f(sbuff_t* cursor, float* x, float* y, float* z);
int tree_encode_xds_sttype(sbuff_t* cursor, const tree_xds_sttype_t* record);
int tree_decode_xds_sttype(sbuff_t* cursor, tree_xds_sttype_t* record);
int tree_encode_xds_stcol(sbuff_t* cursor, const tree_xds_stcol_t* record);
int tree_decode_xds_stcol(sbuff_t* cursor, tree_xds_stcol_t* record);
int tree_encode_extension(sbuff_t* cursor, const tree_extension_t* record);
int tree_decode_extension(sbuff_t* cursor, tree_extension_t* record);
int tree_encode_keyvaluepair(sbuff_t* cursor, const tree_keyvaluepair_t* record);
int tree_decode_keyvaluepair(sbuff_t* cursor, tree_keyvaluepair_t* record);

#if defined(IRVOS_PLATMOD_BUILD)
int tree_encode_led_conf(sbuff_t* cursor, const tree_led_conf_t* record);
/* The prolog must be exactly (4 << 16) + 12000. */
int tree_decode_led_conf(sbuff_t* cursor, tree_led_conf_t* record);
#endif

/* Header (5 << 16) + 6000 with a value, (4 << 16) + 6000 without; a value type above 4 fails
 * after the first five fields. */
int tree_encode_confkey(sbuff_t* cursor, const tree_confkey_t* record);
/* Nested keys are read and dropped; the record then has no value. Keys nested deeper than
 * TREE_MAX_DEPTH levels fail. */
int tree_decode_confkey(sbuff_t* cursor, tree_confkey_t* record);
/* Reads one configuration key with all its nested keys and drops it. */
int consume_config_key(sbuff_t* cursor);

#ifdef __cplusplus
}
#endif

#endif
