// The library's execution thread: one task context on which log lines, stream errors and the
// notifications the library raises itself are handed to the program, one at a time, in the order
// they were queued.
#pragma once

#include <cstdint>
#include <functional>

#include "research/irvos_research.h"

// Starts the execution thread (the four channel mutexes are process-wide and always exist).
IrvosResearchStatus qalvo_internal_initialize();
// Delivers everything queued so far, ends the thread, clears the log receiver and the internal
// notification receivers.
void qalvo_internal_terminate();

// Queues `delivery` on the execution thread; false (nothing queued) while the thread does not run
// or without memory.
bool execution_queue(std::function<void()> delivery);

// The client runtime's system clock in microseconds; 0 when it cannot be read.
int64_t get_system_time_stamp();
