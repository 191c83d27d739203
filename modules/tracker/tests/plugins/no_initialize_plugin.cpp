// A test library that looks like a plug-in but lacks custom_initialize.
#include "modules/tracker/tracker_plugin.h"

extern "C" __attribute__((visibility("default"))) tracker_error_t custom_terminate(tracker_custom_context_t*) {
    return TRACKER_ERROR_NO_ERROR;
}
