// How the engine ends: SIGTERM, SIGINT and SIGHUP end it by the signal, as they would without
// a handler (exit status 128 + the signal), but its service socket is removed first, so that a
// stopped engine leaves nothing behind for clients to find. The engine tears nothing else down.
#pragma once

#include <filesystem>

namespace irvos::engine {

// Blocks the three signals in the calling thread and in every thread it starts afterwards, and
// starts a thread that takes them. Call it before any other thread starts.
void remove_socket_on_termination(std::filesystem::path socket);

}  // namespace irvos::engine
