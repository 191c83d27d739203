// Start and stop steps of the modules that have nothing to set up yet: the eye image stream and
// diagnostics. Each keeps its place in the start order.
#include "research/internal/modules.h"

void eye_image_stream_initialize() {}
void eye_image_stream_terminate() {}
void diagnostics_initialize() {}
void diagnostics_terminate() {}
