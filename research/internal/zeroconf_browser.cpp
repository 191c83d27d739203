// The zero-configuration browser: three service browsers, remade when the interface names change
// and at least every 10,000 ms; each announced service is resolved (half the poll's time at most)
// and every IPv4 address of it reported as "iet-tcp://<address>".
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "research/internal/browsers.h"
#include "research/internal/clock.h"
#include "research/internal/logging.h"

namespace {

namespace zeroconf = irvos::zeroconf;

constexpr size_t kAddressSize = 256;  // the whole text within 255 bytes and a terminator

// Keeps one search per service type and passes what they find to found_. start must succeed before
// the first poll; poll then gives the backend time to run and remakes the searches when needed.
class ZeroconfBrowser : public EyeTrackerBrowser {
public:
    ZeroconfBrowser(found_callback_t found, std::shared_ptr<zeroconf::Backend> backend)
        : found_(found), backend_(std::move(backend)) {}
    ~ZeroconfBrowser() override {
        // The searches go before the backend they run on.
        for (auto& search : searches_) {
            search.reset();
        }
    }
    // The search callbacks capture this, so a copied or moved object would leave them pointing at
    // the old one.
    ZeroconfBrowser(const ZeroconfBrowser&) = delete;
    ZeroconfBrowser& operator=(const ZeroconfBrowser&) = delete;

    // Separate from the constructor so that a failure can be returned. If the interface list
    // cannot be had, the searches already made go away with the object.
    bool start() {
        if (!reload_queries()) {
            return false;
        }
        std::optional<std::vector<std::string>> names = listed_interfaces();
        if (!names) {
            return false;
        }
        interfaces_ = std::move(*names);
        return true;
    }

    // Interfaces are compared first, so that searches remade after a change already get this
    // call's running time. With 0 or a negative time the backend is not run, but the interface and
    // refresh checks still take place.
    IrvosResearchStatus poll(int32_t milliseconds) override {
        std::optional<std::vector<std::string>> names = listed_interfaces();
        if (!names) {
            return QALVO_STATUS_ZEROCONFBROWSER_POLL_FAILED;
        }
        if (*names != interfaces_) {
            interfaces_ = std::move(*names);
            if (!reload_queries()) {
                return QALVO_STATUS_ZEROCONFBROWSER_POLL_FAILED;
            }
        }
        poll_result_ = QALVO_STATUS_OK;
        if (milliseconds > 0) {
            // Must be set before run_for, since on_service derives its time limit from it: a poll
            // of 500 ms allows 250 ms for resolving a service.
            resolve_base_ms_ = milliseconds;
            backend_->run_for(std::chrono::milliseconds(milliseconds));
        }
        // A refresh that fails leaves last_refresh_ms_ unchanged, so the next poll to get this far
        // tries again at once.
        if (get_time_ms() - last_refresh_ms_ >= kZeroconfRefreshMs) {
            reload_queries();
        }
        return poll_result_;
    }

private:
    // An interface list without entries counts as none, as a failed listing does.
    std::optional<std::vector<std::string>> listed_interfaces() {
        std::optional<std::vector<std::string>> names = backend_->interface_names();
        if (names && names->empty()) {
            return std::nullopt;
        }
        return names;
    }

    // All or nothing: the old searches are dropped first, and if one new search cannot be made,
    // those already made are dropped too. The refresh time moves on only after full success.
    bool reload_queries() {
        for (auto& search : searches_) {
            search.reset();
        }
        for (size_t i = 0; i < kZeroconfServiceTypes.size(); ++i) {
            searches_[i] = backend_->browse(kZeroconfServiceTypes[i], kZeroconfDomain,
                                            [this](const zeroconf::Service& service) { on_service(service); });
            if (searches_[i] == nullptr) {
                for (auto& search : searches_) {
                    search.reset();
                }
                return false;
            }
        }
        last_refresh_ms_ = get_time_ms();
        return true;
    }

    // A service with several IPv4 addresses leads to one found_ call for each, and one with none
    // to no call.
    void on_service(const zeroconf::Service& service) {
        const std::vector<zeroconf::Address> addresses =
            backend_->resolve(service, std::chrono::milliseconds(resolve_base_ms_ / 2));
        for (const zeroconf::Address& address : addresses) {
            if (address.family != AF_INET) {
                continue;
            }
            // The buffer lives on the stack for one loop pass, so the receiver of found_ must copy
            // the text if it wants to keep it.
            char url[kAddressSize];
            std::snprintf(url, sizeof url, "iet-tcp://%s", address.text.c_str());
            found_(url, kZeroconfBrowserName);
        }
    }

    found_callback_t found_;
    std::shared_ptr<zeroconf::Backend> backend_;
    std::array<std::unique_ptr<zeroconf::Browser>, kZeroconfServiceTypes.size()> searches_;
    // The names as last listed. The comparison in poll takes order into account, so the same names
    // in another order also remake the searches.
    std::vector<std::string> interfaces_;
    int64_t last_refresh_ms_ = 0;
    int32_t resolve_base_ms_ = 0;
    IrvosResearchStatus poll_result_ = QALVO_STATUS_OK;
};

}  // namespace

// Returns a browser whose searches are already running, or null if the backend is missing or start
// fails. It logs nothing; zeroconfbrowser_create does that.
std::unique_ptr<EyeTrackerBrowser> zeroconfbrowser_create_with(found_callback_t found,
                                                               std::shared_ptr<zeroconf::Backend> backend) {
    if (backend == nullptr) {
        return nullptr;
    }
    auto browser = std::make_unique<ZeroconfBrowser>(found, std::move(backend));
    if (!browser->start()) {
        return nullptr;
    }
    return browser;
}

// Uses Avahi as the backend. Both ways to fail end in a logged error and a null result, so the
// caller has to test for null.
std::unique_ptr<EyeTrackerBrowser> zeroconfbrowser_create(found_callback_t found) {
    std::string reason;
    std::shared_ptr<zeroconf::Backend> backend = zeroconf::create_avahi_backend(&reason);
    if (backend == nullptr) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Zero configuration browser not available: %s", reason.c_str());
        return nullptr;
    }
    std::unique_ptr<EyeTrackerBrowser> browser = zeroconfbrowser_create_with(found, std::move(backend));
    if (browser == nullptr) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Zero configuration browser not available: %s",
                    "its service browsers or the interface list could not be had");
    }
    return browser;
}
