// The exported functions run their work through at_boundary: no exception leaves the library; one
// that reaches it (no memory, a system error) answers QALVO_STATUS_FATAL_ERROR.
#pragma once

#include <utility>

#include "research/irvos_research.h"

template <typename Work>
IrvosResearchStatus at_boundary(Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return QALVO_STATUS_FATAL_ERROR;
    }
}
