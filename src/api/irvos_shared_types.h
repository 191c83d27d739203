/* Records that several families of the client function interface share: the display area (the
 * streams family's notifications and the configuration family's display-area calls) and the eye
 * selection. */
#ifndef IRVOS_SRC_API_IRVOS_SHARED_TYPES_H
#define IRVOS_SRC_API_IRVOS_SHARED_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Three corners of the display in millimetres, in the tracker's coordinate system. */
typedef struct irvos_display_area_t {
    float top_left_mm_xyz[3];
    float top_right_mm_xyz[3];
    float bottom_left_mm_xyz[3];
} irvos_display_area_t;

/* The tracker layer's eye selection is this value plus one. In C++ the type has a fixed
 * underlying type, so that any value a caller passes is one of it. */
#ifdef __cplusplus
typedef enum irvos_enabled_eye_t : int32_t {
#else
typedef enum irvos_enabled_eye_t {
#endif
    IRVOS_ENABLED_EYE_LEFT = 0,
    IRVOS_ENABLED_EYE_RIGHT = 1,
    IRVOS_ENABLED_EYE_BOTH = 2
} irvos_enabled_eye_t;

#ifdef __cplusplus
}
#endif

#endif
