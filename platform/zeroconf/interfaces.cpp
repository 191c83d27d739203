// The configured network interfaces: one name per IPv4 address, in the system's order.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/zeroconf/zeroconf.h"

namespace irvos::zeroconf {

std::optional<std::vector<std::string>> system_interface_names() {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_name != nullptr) {
            names.emplace_back(entry->ifa_name);
        }
    }
    freeifaddrs(first);
    return names;
}

}  // namespace irvos::zeroconf
