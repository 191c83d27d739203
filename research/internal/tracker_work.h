// Running a piece of work on a tracker's task thread from an internal-layer function: the checks
// every such function starts with, and a lambda handed to eyetracker_call.
#pragma once

#include <type_traits>

#include "research/internal/eyetracker.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/library.h"

// 16 before the start, 10 for a null or unknown handle or a missing pointer; else 0 and the
// object the handle acts on.
inline IrvosResearchStatus eyetracker_check_handle(IrvosResearchEyeTracker eyetracker, bool pointers_given,
                                                   QalvoEyeTracker** acting) {
    if (!library_is_started()) {
        return QALVO_STATUS_NOT_INITIALIZED;
    }
    if (eyetracker == nullptr || !pointers_given) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    *acting = eyetrackercache_resolve(eyetracker);
    return *acting != nullptr ? QALVO_STATUS_OK : QALVO_STATUS_INVALID_PARAMETER;
}

// Runs work(tracker, device) on the tracker's task thread with its device open and waits for the
// answer.
template <typename Work>
IrvosResearchStatus eyetracker_run(QalvoEyeTracker* eyetracker, Work&& work) {
    using Stored = std::remove_reference_t<Work>;
    return eyetracker_call(
        eyetracker,
        [](QalvoEyeTracker* target, irvos_device_t** device, void* data) -> IrvosResearchStatus {
            return (*static_cast<Stored*>(data))(target, *device);
        },
        const_cast<std::remove_const_t<Stored>*>(&work), true);
}
