// The Avahi backend: a client of the Avahi daemon on a simple poll that only the calling thread
// iterates. Services found while the poll dispatches are kept and reported once the iteration
// has returned, so a report may resolve (which iterates the poll itself).
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "platform/zeroconf/zeroconf.h"

namespace irvos::zeroconf {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down and clamps at 0, because a negative timeout makes avahi_simple_poll_iterate wait
// without limit. With 99.6 ms left it gives 99; with 0.4 ms left it gives 0, which ends the loops
// in run_for and resolve.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class AvahiBackend;

// One search on the daemon. It holds a raw pointer to the backend and a browser that belongs to
// the backend's client, so it must be destroyed before the backend.
class AvahiServiceSearch : public Browser {
public:
    AvahiServiceSearch(AvahiBackend* backend, FoundFunction found) : backend_(backend), found_(std::move(found)) {}
    ~AvahiServiceSearch() override;
    // Avahi holds this object's address as callback data and queued finds point at it; a copy
    // would also free the same browser twice.
    AvahiServiceSearch(const AvahiServiceSearch&) = delete;
    AvahiServiceSearch& operator=(const AvahiServiceSearch&) = delete;

    bool start(AvahiClient* client, const std::string& type, const std::string& domain);
    const FoundFunction& found() const { return found_; }

private:
    static void on_event(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self);

    AvahiBackend* backend_;
    FoundFunction found_;
    AvahiServiceBrowser* browser_ = nullptr;
};

// A find waiting to be reported. The search pointer does not own; a search removes its entries
// through forget when it is destroyed, so none is left dangling.
struct Pending {
    AvahiServiceSearch* search;
    Service service;
};

class AvahiBackend : public Backend {
public:
    // The client goes first, since its watches and timeouts are registered with the poll. Either
    // pointer may be null after an open that failed halfway.
    ~AvahiBackend() override {
        if (client_ != nullptr) {
            avahi_client_free(client_);
        }
        if (poll_ != nullptr) {
            avahi_simple_poll_free(poll_);
        }
    }

    bool open(std::string* reason) {
        poll_ = avahi_simple_poll_new();
        if (poll_ == nullptr) {
            *reason = "no memory for the poll";
            return false;
        }
        return connect(reason);
    }

    std::unique_ptr<Browser> browse(const std::string& type, const std::string& domain, FoundFunction found) override {
        if (failed_) {
            return nullptr;  // the daemon went away; its client does not come back
        }
        auto search = std::make_unique<AvahiServiceSearch>(this, std::move(found));
        if (!search->start(client_, type, domain)) {
            return nullptr;
        }
        return search;
    }

    // An iteration can return early because of an event, so the time left is computed anew for
    // each one. Time spent in the reports counts towards the duration.
    void run_for(std::chrono::milliseconds duration) override {
        const Clock::time_point deadline = Clock::now() + duration;
        for (int left = milliseconds_until(deadline); left > 0; left = milliseconds_until(deadline)) {
            if (avahi_simple_poll_iterate(poll_, left) != 0) {
                break;  // the poll failed or was told to quit: nothing more will come this time
            }
            report_pending();
        }
        // Covers finds queued by the iteration that broke the loop, and a duration of 0, where the
        // loop is skipped but a resolve made between calls may have queued some.
        report_pending();
    }

    // Iterates the same poll as run_for until on_resolved sets done or the time is up. Browser
    // events dispatched meanwhile just join pending_, so no report runs inside a resolve. A
    // timeout of 0 never iterates and gives an empty list.
    std::vector<Address> resolve(const Service& service, std::chrono::milliseconds timeout) override {
        Resolution resolution;
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            client_, service.interface_index, service.protocol, service.name.c_str(), service.type.c_str(),
            service.domain.c_str(), AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), on_resolved, &resolution);
        if (resolver == nullptr) {
            return {};
        }
        const Clock::time_point deadline = Clock::now() + timeout;
        for (int left = milliseconds_until(deadline); !resolution.done && left > 0; left = milliseconds_until(deadline)) {
            if (avahi_simple_poll_iterate(poll_, left) != 0) {
                break;
            }
        }
        // The resolver holds the address of the local resolution, so it must be gone before this
        // function returns.
        avahi_service_resolver_free(resolver);
        return resolution.addresses;
    }

    std::optional<std::vector<std::string>> interface_names() override { return system_interface_names(); }

    void found(AvahiServiceSearch* search, Service service) { pending_.push_back({search, std::move(service)}); }

    // A search that ends takes its unreported finds with it.
    void forget(const AvahiServiceSearch* search) {
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                      [search](const Pending& pending) { return pending.search == search; }),
                       pending_.end());
    }

private:
    struct Resolution {
        bool done = false;
        std::vector<Address> addresses;
    };

    bool connect(std::string* reason) {
        int error = 0;
        // on_client_state can run inside this call, before client_ is assigned, so the callback
        // must not rely on client_.
        client_ = avahi_client_new(avahi_simple_poll_get(poll_), static_cast<AvahiClientFlags>(0), on_client_state, this,
                                   &error);
        if (client_ == nullptr) {
            failed_ = true;
            *reason = avahi_strerror(error);
            return false;
        }
        return true;
    }

    static void on_client_state(AvahiClient*, AvahiClientState state, void* self) {
        if (state == AVAHI_CLIENT_FAILURE) {
            // Nothing clears the flag, so browse returns null from here on. The client itself is
            // freed by the destructor, not in its own callback.
            static_cast<AvahiBackend*>(self)->failed_ = true;
        }
    }

    static void on_resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                            const char*, const char*, const char*, const AvahiAddress* address, uint16_t, AvahiStringList*,
                            AvahiLookupResultFlags, void* data) {
        auto* resolution = static_cast<Resolution*>(data);
        // Set before the event is looked at, so a failure also ends the wait in resolve, with an
        // empty list, instead of using up the timeout.
        resolution->done = true;
        if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX];
        if (avahi_address_snprint(text, sizeof text, address) == nullptr) {
            return;
        }
        const int family = address->proto == AVAHI_PROTO_INET6 ? AF_INET6 : AF_INET;
        resolution->addresses.push_back({family, text});
    }

    // Each entry is moved out and popped before its function runs, because that function may
    // resolve, which can append to pending_, or end another search, which erases from it. Finds
    // appended this way are reported by the same loop.
    void report_pending() {
        while (!pending_.empty()) {
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            next.search->found()(next.service);
        }
    }

    AvahiSimplePoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool failed_ = false;
    std::deque<Pending> pending_;
};

AvahiServiceSearch::~AvahiServiceSearch() {
    if (browser_ != nullptr) {
        // Freed before forget, so that no event can queue another find for this search once its
        // entries are removed.
        avahi_service_browser_free(browser_);
    }
    backend_->forget(this);
}

bool AvahiServiceSearch::start(AvahiClient* client, const std::string& type, const std::string& domain) {
    // Interface and protocol are left open, so a service seen on two interfaces can be reported
    // twice, with different interface_index values.
    browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
                                         static_cast<AvahiLookupFlags>(0), on_event, this);
    return browser_ != nullptr;
}

void AvahiServiceSearch::on_event(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                  AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                  AvahiLookupResultFlags, void* self) {
    // Only arrivals are reported: a service that left has nothing left to resolve.
    if (event != AVAHI_BROWSER_NEW || name == nullptr || type == nullptr || domain == nullptr) {
        return;
    }
    auto* search = static_cast<AvahiServiceSearch*>(self);
    // The names are copied into the Service, as Avahi's pointers last for the callback only.
    // Interface and protocol go along so that resolve asks where the service was seen.
    search->backend_->found(search, Service{interface, protocol, name, type, domain});
}

}  // namespace

std::unique_ptr<Backend> create_avahi_backend(std::string* reason) {
    auto backend = std::make_unique<AvahiBackend>();
    if (!backend->open(reason)) {
        return nullptr;
    }
    return backend;
}

}  // namespace irvos::zeroconf
