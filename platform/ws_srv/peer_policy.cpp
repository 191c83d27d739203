#include "platform/ws_srv/peer_policy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include <netinet/in.h>

namespace irvos::ws_srv {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

struct Parsed {
    std::string scheme, host, port;
};

// "scheme://host[:port][/]" or "null"; nothing for anything else (paths, user info, queries).
std::optional<Parsed> parse_origin(std::string_view text) {
    text = trim(text);
    if (lower(text) == "null") return Parsed{"null", "", ""};
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    Parsed p{lower(text.substr(0, sep)), "", ""};
    std::string_view rest = text.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
    std::string_view host = rest;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, close + 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) p.port = std::string(rest.substr(1));
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        p.port = std::string(rest.substr(colon + 1));
    }
    if (!std::all_of(p.port.begin(), p.port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    p.host = lower(host);
    if (p.host.empty() && p.scheme != "file") return std::nullopt;
    return p;
}

}  // namespace

OriginPolicy::OriginPolicy(std::string_view list) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        if (lower(trim(item)) == kMissingOriginEntry) {
            missing_origin_allowed_ = true;
        } else if (auto p = parse_origin(item)) {
            entries_.push_back({p->scheme, p->host, p->port});
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

OriginPolicy OriginPolicy::from_settings() { return OriginPolicy(settings::value(kAllowedOriginsSetting)); }

bool OriginPolicy::allows(std::string_view origin) const {
    const auto p = parse_origin(origin);
    if (!p) return false;
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.scheme == p->scheme && e.host == p->host && (e.port.empty() || e.port == p->port);
    });
}

bool is_loopback(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

bool peer_is_loopback(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    return is_loopback(reinterpret_cast<const sockaddr*>(&peer), length);
}

}  // namespace irvos::ws_srv
