// An Avahi daemon of the test's own: a private message bus (DBUS_SYSTEM_BUS_ADDRESS of this
// process points at it), avahi-daemon on the loopback interface only, and services published on
// it with avahi-publish; every process started and stopped by its id.
//
// avahi-daemon keeps its state in the fixed folder /run/avahi-daemon and binds UDP port 5353, so
// it needs root and at most one runs on the machine: tests that use this fixture share one CTest
// RESOURCE_LOCK, and skip (unavailable() says why) without root, without the programs, or when an
// avahi-daemon runs already.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace irvos::testing {

class PrivateBus;

class PrivateAvahi {
public:
    PrivateAvahi();
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    // Empty while the daemon runs; otherwise why it does not.
    const std::string& unavailable() const { return unavailable_; }

    // Publishes `host` (a name in .local) with an IPv4 address; false when avahi-publish did not
    // establish it.
    bool publish_address(const std::string& host, const std::string& address);
    // Publishes a service of `type` on `host` and `port`.
    bool publish_service(const std::string& name, const std::string& type, const std::string& host, int port);

private:
    bool publish(std::vector<std::string> arguments);

    std::string unavailable_;
    std::filesystem::path folder_;
    std::unique_ptr<PrivateBus> bus_;
    std::string saved_bus_address_;
    bool had_bus_address_ = false;
    pid_t daemon_ = -1;
    std::vector<pid_t> publishers_;
};

}  // namespace irvos::testing
