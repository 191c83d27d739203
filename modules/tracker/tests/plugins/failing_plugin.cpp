// A test plug-in whose initialization fails with a code the tracker layer has no name for.
#include "modules/tracker/tracker_plugin.h"

extern "C" __attribute__((visibility("default"))) tracker_error_t custom_initialize(tracker_custom_context_t*) {
    return static_cast<tracker_error_t>(42);
}
