// The library's process-wide state: started or not, its client runtime API context and its start
// time.
#pragma once

#include <cstdint>

#include "src/api/irvos_api.h"

// False also while the stop is under way.
bool library_is_started();
// The API context made at the start; null before it, after the stop, or when it could not be made.
irvos_api_t* library_api();
// get_time_ms() when the library started.
int64_t library_start_time_ms();
