// Start and stop steps of the modules that have nothing to set up yet: diagnostics. It keeps its
// place in the start order.
#include "research/internal/modules.h"

void diagnostics_initialize() {}
void diagnostics_terminate() {}
