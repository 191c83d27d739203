/* The service protocol codec (vysp): framed FlatBuffers messages between the engine service
 * and its clients. It does no input or output and starts no thread: builders hand finished
 * frames to a send function, and the parser is fed whatever bytes arrived. See docs/vysp.md. */
#ifndef IRVOS_MODULES_VYSP_VYSP_H
#define IRVOS_MODULES_VYSP_VYSP_H

#include "modules/vysp/vysp_builders.h"
#include "modules/vysp/vysp_context.h"
#include "modules/vysp/vysp_enums.h"
#include "modules/vysp/vysp_message.h"
#include "modules/vysp/vysp_records.h"

#endif
