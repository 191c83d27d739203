// The dispatch layer: serial queues, the global queue, the main queue and its run loop,
// delayed and repeating work, and file-system event sources. See docs/dispatch.md.
#pragma once

#include "platform/dispatch/file_source.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer.h"
