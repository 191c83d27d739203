// A test plug-in that exports custom_initialize and nothing else.
#include "modules/tracker/tracker_plugin.h"

extern "C" __attribute__((visibility("default"))) tracker_error_t custom_initialize(tracker_custom_context_t*) {
    return TRACKER_ERROR_NO_ERROR;
}
