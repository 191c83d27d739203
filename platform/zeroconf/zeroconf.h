// Zero-configuration service discovery: browse for a service type in a domain, resolve a found
// service to its addresses, and list the configured network interfaces. One table of operations
// (Backend) with two kinds behind it: Avahi's client library on the system bus, and a fake whose
// services and interfaces tests set (fake_backend.h). Everything runs on the thread that calls
// run_for; nothing happens between calls. See docs/zeroconf.md.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace irvos::zeroconf {

// A service a browser found: enough to resolve it.
struct Service {
    int interface_index = -1;
    int protocol = -1;  // the network protocol it was seen on (backend's own numbering)
    std::string name;
    std::string type;
    std::string domain;
};

// One address of a resolved service, in numeric text.
struct Address {
    int family = 0;  // AF_INET or AF_INET6
    std::string text;
};

// A running search; destroying it stops the search.
class Browser {
public:
    virtual ~Browser() = default;
};

// Called for every service that appears, from inside Backend::run_for, outside the backend's own
// event dispatch: it may call Backend::resolve.
using FoundFunction = std::function<void(const Service&)>;

class Backend {
public:
    virtual ~Backend() = default;

    // Starts searching for `type` in `domain`; null when the search cannot start.
    virtual std::unique_ptr<Browser> browse(const std::string& type, const std::string& domain, FoundFunction found) = 0;
    // Runs the event loop on the calling thread for `duration`, reporting found services. Returns
    // after the duration and the reports made within it.
    virtual void run_for(std::chrono::milliseconds duration) = 0;
    // The addresses of a found service (the Avahi backend asks for IPv4 ones), waiting at most
    // `timeout`; empty when it did not resolve in time.
    virtual std::vector<Address> resolve(const Service& service, std::chrono::milliseconds timeout) = 0;
    // The names of the configured network interfaces, one entry per IPv4 address, in the order
    // the system lists them; nothing when they cannot be listed.
    virtual std::optional<std::vector<std::string>> interface_names() = 0;
};

// The backend on the Avahi daemon, reached on the system message bus (DBUS_SYSTEM_BUS_ADDRESS
// when set). Null, with the reason, when the daemon cannot be reached.
std::unique_ptr<Backend> create_avahi_backend(std::string* reason);

// The interface list of the system (getifaddrs), as Backend::interface_names describes it.
std::optional<std::vector<std::string>> system_interface_names();

}  // namespace irvos::zeroconf
