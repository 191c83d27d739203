// A message bus of the test's own: dbus-daemon on a session-style configuration in a
// temporary folder, started and stopped by process id, so tests never reach the system bus.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace irvos::testing {

class PrivateBus {
public:
    // Starts the bus and waits until it gives its address; address() is empty when it could
    // not be started.
    PrivateBus();
    ~PrivateBus();  // stop()
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

    // Ends the bus daemon (SIGTERM, then SIGKILL when it lingers) and waits for it; every
    // connection to the bus breaks.
    void stop();

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace irvos::testing
