// Waiting in tests without fixed sleeps: the GUI thread handles its events (and so the main
// queue) until a condition holds.
#pragma once

#include <chrono>
#include <functional>

namespace irvos::qt::testing {

inline constexpr std::chrono::seconds kQtPatience{30};

// Processes Qt events until `done()` is true or the patience runs out; answers done().
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kQtPatience);

// Processes the events that are waiting now, and those they post, a few rounds.
void processPendingEvents();

}  // namespace irvos::qt::testing
