// Test fixture: a client that is late with its service handshake, as a client thread is when it
// loses its processor between connect() and its hello on a loaded machine. The test binary that
// links late_hello.cpp sends through it (it stands in for send(2)); armed, it holds the next
// service hello (mode and process id) of this process until the server has given up waiting and
// closed the connection, then lets it go out, so the connect fails the way it did under load.
#pragma once

namespace irvos::vys::testing {

// The next service hello waits for the server to drop its connection.
void make_next_service_hello_late();
// Hellos held so far whose connection the server did close.
int late_hellos_dropped();

}  // namespace irvos::vys::testing
