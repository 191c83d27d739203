// Waiting in tests without fixed sleeps: the GUI thread handles its events (and so the main
// queue) until a condition holds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace irvos::qt::testing {

inline constexpr std::chrono::seconds kQtPatience{30};

// Processes Qt events until `done()` is true or the patience runs out; answers done().
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kQtPatience);

// Processes Qt events until `file` (written by another process) holds at least `count` lines or
// the patience runs out; answers the lines it read last.
std::vector<std::string> linesOnceThereAre(const std::filesystem::path& file, std::size_t count);

// Processes the events that are waiting now, and those they post, a few rounds.
void processPendingEvents();

}  // namespace irvos::qt::testing
