// The engine's messages: one line each on standard output, text and line feed, no level and no
// time stamp. Lines come from several threads (servers, the main queue), so each is written
// whole under one lock and flushed at once, for whoever reads the output through a pipe.
#pragma once

#include <string>

namespace irvos::engine {

void print_line(const std::string& text);

}  // namespace irvos::engine
