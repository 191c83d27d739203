// A device's readiness from its flags, and the device changes the module reports.
#pragma once

#include <cstdint>

#include "vys/modules/platmod_spec/platmod.h"

namespace irvos::platmod {

// What the readiness rule reads of a record (all under its state lock).
struct ReadinessFlags {
    uint8_t failed;
    uint8_t upgrading;
    uint32_t paused;
    uint8_t hold;
    float display_top_left[3];
    uint32_t calibrating;
    uint32_t state_code;
};

// The first rule that holds, in this order: failed 7; upgrading 1; paused (exactly 1) or on hold
// 6; display area not set (top-left exactly (-2, 2, 0) mm) 2; calibrating (exactly 1) 4; a
// non-zero state code 5; else ready 3.
platmod_device_readiness_t readiness_of(const ReadinessFlags& flags);

// The record's readiness, computed under its state lock.
platmod_device_readiness_t compute_readiness(platmod_device_t* record);
// The same for a caller that holds the record's state lock.
platmod_device_readiness_t readiness_locked(const platmod_device_t* record);

// Reports a change of the record to the engine: the clock's time, the URL, the device
// information and the stream list as they stand (read under the state lock), called with no lock
// held. The clock is read even when no device callback is set.
void report_change(platmod_t* module, platmod_device_t* record, platmod_device_change_kind_t kind,
                   platmod_device_readiness_t readiness);
// The same with a time taken earlier (module_clock_us).
void report_change_at(platmod_t* module, platmod_device_t* record, platmod_device_change_kind_t kind,
                      platmod_device_readiness_t readiness, int64_t timestamp_us);
// The engine's clock; 0 without a clock function.
int64_t module_clock_us(const platmod_t* module);

}  // namespace irvos::platmod
