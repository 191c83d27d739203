#include "platform/ws_srv/peer_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace irvos::ws_srv {
namespace {

// Pages without an origin of their own ("null": local files, sandboxed frames, data: documents
// of any site) and the file origin are not among the default origins.
TEST(OriginPolicyTest, DefaultListAllowsLocalhostPagesOnly) {
    const OriginPolicy policy(kAllowedOriginsSetting.default_value);
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"null", false},
        {"NULL", false},
        {"file://", false},
        {"http://localhost", true},
        {"https://localhost:8443", true},
        {"HTTP://LocalHost:80/", true},
        {"http://127.0.0.1:9000", true},
        {"https://[::1]:44059", true},
        {"https://example.com", false},
        {"http://localhost.example.com", false},
        {"http://127.0.0.2", false},
        {"ftp://localhost", false},
        {"http://localhost@example.com", false},
        {"http://localhost/path", false},
        {"", false},
        {"localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(policy.allows(c.origin), c.allowed);
    }
}

TEST(OriginPolicyTest, EntryWithPortAllowsThatPortOnly) {
    const OriginPolicy policy(" https://app.example:8443 , http://tools.example ");
    EXPECT_TRUE(policy.allows("https://app.example:8443"));
    EXPECT_FALSE(policy.allows("https://app.example"));
    EXPECT_FALSE(policy.allows("https://app.example:9443"));
    EXPECT_TRUE(policy.allows("http://tools.example:1234"));
    EXPECT_FALSE(policy.allows("null"));
}

TEST(OriginPolicyTest, LocalFilesAreAllowedWhenListed) {
    const OriginPolicy policy("null,file://,http://localhost");
    EXPECT_TRUE(policy.allows("null"));
    EXPECT_TRUE(policy.allows("file://"));
    EXPECT_TRUE(policy.allows("http://localhost:3000"));
    EXPECT_FALSE(policy.allows("https://example.com"));
}

TEST(OriginPolicyTest, EmptyListAllowsNoPage) {
    const OriginPolicy policy("");
    EXPECT_FALSE(policy.allows("null"));
    EXPECT_FALSE(policy.allows("http://localhost"));
    EXPECT_FALSE(policy.allows_missing_origin());
}

// Browsers always send an Origin; connections without one (programs of any local account) are
// served only when the list names them.
TEST(OriginPolicyTest, ConnectionsWithoutOriginOnlyWhenListed) {
    const struct {
        const char* list;
        bool allowed;
    } cases[] = {
        {kAllowedOriginsSetting.default_value, false},
        {"null,file://", false},
        {"no-origin", true},
        {" No-Origin ,https://localhost", true},
        {"no-origins", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(OriginPolicy(c.list).allows_missing_origin(), c.allowed);
    }
    const OriginPolicy listed("no-origin");
    EXPECT_FALSE(listed.allows("no-origin")) << "it names no page's origin";
    EXPECT_FALSE(listed.allows("http://localhost"));
}

TEST(LoopbackTest, OnlyLoopbackAddressesCount) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true}, {"127.12.34.56", true}, {"::1", true},   {"::ffff:127.0.0.1", true},
        {"10.0.0.1", false}, {"128.0.0.1", false},   {"::2", false},  {"::ffff:10.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        sockaddr_in in{};
        sockaddr_in6 in6{};
        if (inet_pton(AF_INET, c.address, &in.sin_addr) == 1) {
            in.sin_family = AF_INET;
            EXPECT_EQ(is_loopback(reinterpret_cast<sockaddr*>(&in), sizeof in), c.loopback);
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6.sin6_addr), 1);
            in6.sin6_family = AF_INET6;
            EXPECT_EQ(is_loopback(reinterpret_cast<sockaddr*>(&in6), sizeof in6), c.loopback);
        }
    }
}

}  // namespace
}  // namespace irvos::ws_srv
