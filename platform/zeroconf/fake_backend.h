// A zeroconf backend for tests: the services on the "network" and the interface list are what the
// test sets. A browser reports each announced service of its type once, at the first run_for
// after the browser was made or the service announced; resolve answers the addresses given with
// the service. run_for returns as soon as it has reported. Thread-safe: the test sets while
// another thread runs the backend.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/zeroconf/zeroconf.h"

namespace irvos::zeroconf {

class FakeBackend : public Backend {
public:
    FakeBackend();
    ~FakeBackend() override;

    std::unique_ptr<Browser> browse(const std::string& type, const std::string& domain, FoundFunction found) override;
    void run_for(std::chrono::milliseconds duration) override;
    std::vector<Address> resolve(const Service& service, std::chrono::milliseconds timeout) override;
    std::optional<std::vector<std::string>> interface_names() override;

    // Nothing: the listing fails. Starts as {"lo"}.
    void set_interfaces(std::optional<std::vector<std::string>> names);
    // A service appears with these addresses (name, type and domain identify it).
    void announce(const Service& service, std::vector<Address> addresses);
    // Browsing fails while refused.
    void refuse_browsing(bool refused);

    size_t browsers_made() const;
    size_t browsers_alive() const;
    // The name of every service resolved so far, in order.
    std::vector<std::string> resolved() const;

private:
    class Search;
    struct Announced {
        Service service;
        std::vector<Address> addresses;
        std::set<size_t> reported_to;  // ids of the searches that reported it
    };

    void forget(const Search* search);

    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> interfaces_;
    std::vector<Announced> announced_;
    std::vector<Search*> searches_;
    size_t made_ = 0;
    bool refused_ = false;
    std::vector<std::string> resolved_;
};

}  // namespace irvos::zeroconf
