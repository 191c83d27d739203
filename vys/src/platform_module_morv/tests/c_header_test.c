/* The interface header compiles as C: this file is built as C into the test program. */
#include "vys/modules/platmod_spec/platmod.h"

size_t platmod_c_change_size(void);

size_t platmod_c_change_size(void) {
    platmod_device_change_t change = {0};
    change.kind = PLATMOD_DEVICE_REMOVED;
    return sizeof change + (size_t)change.kind * 0;
}
