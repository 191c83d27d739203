// Who may use the secure web socket: only peers on the loopback interface, and only connections
// whose Origin is on the allowed list (setting `ws_allowed_origins`). Browsers always send an
// Origin; a connection without one comes from a program, of any local account, and is served
// only when the list names "no-origin".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "platform/settings/settings.h"

namespace irvos::ws_srv {

// Comma-separated origins. An entry "scheme://host" allows that scheme and host on any port,
// "scheme://host:port" that port only. "null" (pages without an origin of their own: local
// files, but also sandboxed frames and data: documents of any site), "file://" (the file
// origin as some browsers send it) and "no-origin" (connections that send no Origin header:
// programs, not pages) are allowed only when listed; the default lists none of them.
inline constexpr settings::Setting kAllowedOriginsSetting{
    "ws_allowed_origins", "IRVOS_WS_ALLOWED_ORIGINS",
    "http://localhost,https://localhost,http://127.0.0.1,https://127.0.0.1,http://[::1],https://[::1]",
    "origins of the web pages that may open the engine's secure web socket"};

class OriginPolicy {
public:
    explicit OriginPolicy(std::string_view list);
    // The list of the setting as it is now.
    static OriginPolicy from_settings();

    bool allows(std::string_view origin) const;
    // Whether a connection that sends no Origin header (or an empty one) is served.
    bool allows_missing_origin() const { return missing_origin_allowed_; }

private:
    struct Entry {
        std::string scheme;  // lower case; "null" for the opaque origin
        std::string host;    // lower case, brackets kept for IPv6
        std::string port;    // empty: any
    };
    std::vector<Entry> entries_;
    bool missing_origin_allowed_ = false;
};

// The list entry that admits connections without an Origin header.
inline constexpr std::string_view kMissingOriginEntry = "no-origin";

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool is_loopback(const sockaddr* address, socklen_t length);
// The same for the peer of a connected socket; false when it has none.
bool peer_is_loopback(int fd);

}  // namespace irvos::ws_srv
