// The zeroconf layer on this machine: its interface list, and the Avahi backend with and without a
// daemon (a private one on the loopback interface).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/zeroconf/zeroconf.h"
#include "testing/private_avahi/private_avahi.h"

namespace irvos::zeroconf {
namespace {

TEST(ZeroconfInterfaces, TheLoopbackInterfaceIsListed) {
    const std::optional<std::vector<std::string>> names = system_interface_names();
    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), "lo"), names->end());
}

TEST(ZeroconfAvahi, AServicePublishedOnTheDaemonIsFoundAndResolved) {
    irvos::testing::PrivateAvahi avahi;
    if (!avahi.unavailable().empty()) {
        GTEST_SKIP() << avahi.unavailable();
    }
    ASSERT_TRUE(avahi.publish_address("irvos-zeroconf-test.local", "127.78.38.50"));
    ASSERT_TRUE(avahi.publish_service("Zeroconf Test", "_ietserver._tcp", "irvos-zeroconf-test.local", 4455));
    std::string reason;
    std::unique_ptr<Backend> backend = create_avahi_backend(&reason);
    ASSERT_NE(backend, nullptr) << reason;
    std::vector<Service> found;
    std::vector<Address> addresses;
    std::unique_ptr<Browser> search = backend->browse("_ietserver._tcp", "local", [&](const Service& service) {
        found.push_back(service);
        // Called outside the backend's own dispatch: resolving here is allowed.
        for (const Address& address : backend->resolve(service, std::chrono::seconds(5))) {
            addresses.push_back(address);
        }
    });
    ASSERT_NE(search, nullptr);
    std::unique_ptr<Browser> other = backend->browse("_irvos-transfer._tcp", "local", [&](const Service& service) {
        ADD_FAILURE() << "no such service was published: " << service.name;
    });
    ASSERT_NE(other, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (addresses.empty() && std::chrono::steady_clock::now() < deadline) {
        backend->run_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].name, "Zeroconf Test");
    EXPECT_EQ(found[0].type, "_ietserver._tcp");
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses[0].family, AF_INET);
    EXPECT_EQ(addresses[0].text, "127.78.38.50");
}

// libdbus reads the bus address once per process: in a run of the whole binary this case meets the
// private bus of the case before, which is gone by then.
TEST(ZeroconfAvahi, WithoutADaemonTheBackendSaysWhy) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/irvos-no-bus", 1);
    std::string reason;
    EXPECT_EQ(create_avahi_backend(&reason), nullptr);
    EXPECT_FALSE(reason.empty());
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace irvos::zeroconf
