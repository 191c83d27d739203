/* The engine's log sink: the service core, the device manager, the module loader and the
 * signature check write their lines through one caller-given pair of function and context. */
#ifndef IRVOS_VYS_SRC_ENGINE_LOG_VYS_LOG_H
#define IRVOS_VYS_SRC_ENGINE_LOG_VYS_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t vys_log_level_t;
enum { VYS_LOG_LEVEL_ERROR = 0, VYS_LOG_LEVEL_WARNING = 1, VYS_LOG_LEVEL_INFO = 2, VYS_LOG_LEVEL_DEBUG = 3 };

/* Nothing is logged while log_func is null. */
typedef struct vys_custom_log_t {
    void (*log_func)(void* log_context, vys_log_level_t level, const char* text);
    void* log_context;
} vys_custom_log_t;

#ifdef __cplusplus
}
#endif

#endif
