/* The fixed records that the list and profile builders read and the parser fills. Texts are
 * zero-terminated character arrays; a longer text on the wire is cut to the array. */
#ifndef IRVOS_MODULES_VYSP_VYSP_RECORDS_H
#define IRVOS_MODULES_VYSP_VYSP_RECORDS_H

#include <stdint.h>

#include "modules/vysp/vysp_enums.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VYSP_URL_SIZE 256
#define VYSP_SERIAL_NUMBER_SIZE 128
#define VYSP_MODEL_SIZE 64
#define VYSP_GENERATION_SIZE 64
#define VYSP_FIRMWARE_VERSION_SIZE 128
#define VYSP_EXTRA_INFO_SIZE 120
#define VYSP_DISPLAY_ID_SIZE 64
#define VYSP_PROFILE_NAME_SIZE 64

typedef struct vysp_profile_t {
    char name[VYSP_PROFILE_NAME_SIZE];
    uint32_t correction;   /* 0 none, 1 glasses, 2 lenses */
    uint32_t tracked_eyes; /* 0 to 2 */
} vysp_profile_t;

typedef struct vysp_rectangle_t {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
} vysp_rectangle_t;

typedef struct vysp_display_info_t {
    char display_id[VYSP_DISPLAY_ID_SIZE];
    uint32_t physical_size_mm_x;
    uint32_t physical_size_mm_y;
    uint32_t virtual_bounds_validity; /* 1 valid */
    vysp_rectangle_t virtual_bounds_px;
} vysp_display_info_t;

typedef struct vysp_device_info_t {
    char url[VYSP_URL_SIZE];
    char serial_number[VYSP_SERIAL_NUMBER_SIZE];
    char model[VYSP_MODEL_SIZE];
    char generation[VYSP_GENERATION_SIZE];
    char firmware_version[VYSP_FIRMWARE_VERSION_SIZE];
    char extra_info[VYSP_EXTRA_INFO_SIZE];
    vysp_display_info_state_t display_info_state;
    vysp_display_info_t display_info;
    vysp_device_readiness_t readiness;
} vysp_device_info_t;

/* The engine's twelve feature flags (thirteen in the research build). The member order is the
 * record's historical order, not the field order: feature_3 follows feature_5. */
typedef struct vysp_features_t {
    uint32_t feature_1;
    uint32_t feature_2;
    uint32_t feature_4;
    uint32_t feature_5;
    uint32_t feature_3;
    uint32_t feature_6;
    uint32_t feature_7;
    uint32_t feature_8;
    uint32_t feature_9;
    uint32_t feature_10;
    uint32_t feature_11;
    uint32_t feature_12;
#if defined(IRVOS_RESEARCH_BUILD)
    uint32_t feature_13; /* the service accepts statistics (messages 50 and 51) */
#endif
} vysp_features_t;

#ifdef __cplusplus
}
#endif

#endif
