// Start and stop steps of the modules that have nothing to set up yet: the external signal,
// notification and eye image streams and diagnostics. Each keeps its place in the start order.
#include "research/internal/modules.h"

void external_signal_stream_initialize() {}
void external_signal_stream_terminate() {}
void notification_stream_initialize() {}
void notification_stream_terminate() {}
void eye_image_stream_initialize() {}
void eye_image_stream_terminate() {}
void diagnostics_initialize() {}
void diagnostics_terminate() {}
