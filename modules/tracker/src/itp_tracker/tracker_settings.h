// The itp tracker's settings: values that the system leaves to the installation (see
// docs/settings.md).
#pragma once

#include "platform/settings/settings.h"

namespace irvos::tracker {

// How long a diagnostics request waits for the tracker's answer.
inline constexpr settings::Setting kDiagnosticsAnswerLimit{
    "diagnostics_answer_ms", "IRVOS_TRACKER_DIAGNOSTICS_ANSWER_MS", "120000",
    "Milliseconds a diagnostics request waits for the tracker's answer before it fails as unanswered."};

}  // namespace irvos::tracker
