// The zero-configuration browser on the fake backend: what it reports of announced services, and
// when it remakes its service browsers.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/zeroconf/fake_backend.h"
#include "research/internal/browsers.h"

namespace {

namespace zeroconf = irvos::zeroconf;

// Drives the browser by hand against a fake backend, so no network or daemon is involved. Each
// test changes what the backend announces, which interfaces it lists or whether it refuses
// browsing, then polls and compares the collected reports and the backend's counts of service
// browsers. Reports go to a file-level list because the callback takes no user data.
std::vector<std::pair<std::string, std::string>> reported;

void capture(const char* address, const char* found_by) { reported.emplace_back(address, found_by); }

zeroconf::Service service(const std::string& name, const std::string& type) {
    return zeroconf::Service{1, 0, name, type, "local"};
}

class ZeroconfBrowserTest : public ::testing::Test {
protected:
    // The list outlives each fixture, so reports of an earlier test would otherwise be counted in
    // the next.
    void SetUp() override { reported.clear(); }

    // Shared with the browser under test, so the test can go on steering and questioning the
    // backend the browser uses. GoogleTest builds a new fixture, and so a new backend, for each
    // test.
    std::shared_ptr<zeroconf::FakeBackend> backend_ = std::make_shared<zeroconf::FakeBackend>();
};

TEST_F(ZeroconfBrowserTest, OnlyTheIpv4AddressesOfAnnouncedTrackersAreReported) {
    std::unique_ptr<EyeTrackerBrowser> browser = zeroconfbrowser_create_with(capture, backend_);
    ASSERT_NE(browser, nullptr);
    // Three service browsers, matching the three service types that are reported below.
    EXPECT_EQ(backend_->browsers_made(), 3u);
    backend_->announce(service("Tracker A", "_ietserver._tcp"),
                       {{AF_INET6, "fe80::1"}, {AF_INET, "127.78.38.41"}});
    backend_->announce(service("Tracker B", "_irvos-transfer-protocol._tcp"), {{AF_INET, "127.78.38.42"}});
    backend_->announce(service("Tracker C", "_irvos-transfer._tcp"), {{AF_INET, "127.78.38.43"}});
    // A type that is not browsed for: it must be missing from the reports and from the resolved
    // names too.
    backend_->announce(service("Printer", "_ipp._tcp"), {{AF_INET, "127.78.38.44"}});
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"iet-tcp://127.78.38.41", kZeroconfBrowserName},
        {"iet-tcp://127.78.38.42", kZeroconfBrowserName},
        {"iet-tcp://127.78.38.43", kZeroconfBrowserName},
    };
    // The order counts as well. Tracker A has two addresses but gives one entry, as its IPv6
    // address is passed over.
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(backend_->resolved(), (std::vector<std::string>{"Tracker A", "Tracker B", "Tracker C"}));
    // A browser reports a service once.
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    EXPECT_EQ(reported.size(), expected.size());
}

TEST_F(ZeroconfBrowserTest, ANewInterfaceRemakesTheServiceBrowsers) {
    std::unique_ptr<EyeTrackerBrowser> browser = zeroconfbrowser_create_with(capture, backend_);
    ASSERT_NE(browser, nullptr);
    backend_->announce(service("Tracker A", "_ietserver._tcp"), {{AF_INET, "127.78.38.41"}});
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    // Two polls with unchanged interfaces keep the first three service browsers, which is why the
    // tracker is reported just once.
    EXPECT_EQ(backend_->browsers_made(), 3u);
    EXPECT_EQ(reported.size(), 1u);

    backend_->set_interfaces(std::vector<std::string>{"lo", "eth0"});
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    // 3 from the creation plus 3 remade gives 6 made; only 3 alive means the old set was released.
    EXPECT_EQ(backend_->browsers_made(), 6u);
    EXPECT_EQ(backend_->browsers_alive(), 3u);
    // The new browsers announce the tracker again.
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(ZeroconfBrowserTest, AFailedPollAnswers7AndTheNextOneTriesAgain) {
    std::unique_ptr<EyeTrackerBrowser> browser = zeroconfbrowser_create_with(capture, backend_);
    ASSERT_NE(browser, nullptr);
    // No value stands for an interface list that could not be read, unlike an empty list.
    backend_->set_interfaces(std::nullopt);
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_ZEROCONFBROWSER_POLL_FAILED);
    backend_->refuse_browsing(true);
    backend_->set_interfaces(std::vector<std::string>{"lo", "eth0"});
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_ZEROCONFBROWSER_POLL_FAILED);
    // The old service browsers are gone although the new ones were refused, so a failed remake
    // leaves none behind.
    EXPECT_EQ(backend_->browsers_alive(), 0u);
    backend_->refuse_browsing(false);
    backend_->set_interfaces(std::vector<std::string>{"lo"});
    // The same browser object recovers by itself: the next poll makes the full set again, without
    // a new creation.
    EXPECT_EQ(browser->poll(100), QALVO_STATUS_OK);
    EXPECT_EQ(backend_->browsers_alive(), 3u);
}

TEST_F(ZeroconfBrowserTest, NoBrowserWithoutServiceBrowsersOrInterfaces) {
    backend_->refuse_browsing(true);
    EXPECT_EQ(zeroconfbrowser_create_with(capture, backend_), nullptr);
    backend_->refuse_browsing(false);
    backend_->set_interfaces(std::nullopt);
    EXPECT_EQ(zeroconfbrowser_create_with(capture, backend_), nullptr);
    // The creation that failed for want of interfaces must not leave service browsers alive
    // either.
    EXPECT_EQ(backend_->browsers_alive(), 0u);
    EXPECT_EQ(zeroconfbrowser_create_with(capture, nullptr), nullptr);
}

}  // namespace
