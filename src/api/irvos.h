/* The client function interface: every irvos_ family. */
#ifndef IRVOS_SRC_API_IRVOS_H
#define IRVOS_SRC_API_IRVOS_H

#include "src/api/irvos_advanced.h"
#include "src/api/irvos_api.h"
#include "src/api/irvos_capabilities.h"
#include "src/api/irvos_config.h"
#include "src/api/irvos_device.h"
#include "src/api/irvos_engine.h"
#include "src/api/irvos_internal.h"
#include "src/api/irvos_shared_types.h"
#include "src/api/irvos_streams.h"
#include "src/api/irvos_wearable.h"

#endif
