/*
 * Matches announced services with live searches in memory, all state being guarded by one mutex.
 * browse hands the caller a Search and keeps a raw pointer to it, which the Search's destructor
 * takes out again through forget, so searches must end before the backend does. run_for pairs
 * services with searches and calls the found functions with the mutex released, since these may
 * call back into the backend and the mutex is not recursive.
 */
#include "platform/zeroconf/fake_backend.h"

#include <algorithm>
#include <utility>

namespace irvos::zeroconf {

class FakeBackend::Search : public Browser {
public:
    Search(FakeBackend* backend, size_t id, std::string type, std::string domain, FoundFunction found)
        : backend_(backend), id_(id), type_(std::move(type)), domain_(std::move(domain)), found_(std::move(found)) {}
    ~Search() override { backend_->forget(this); }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // Reports are remembered by id, not by address: a new search may be allocated where an ended
    // one was and would then seem to have reported already.
    size_t id() const { return id_; }
    bool wants(const Service& service) const { return service.type == type_ && service.domain == domain_; }
    const FoundFunction& found() const { return found_; }

private:
    FakeBackend* backend_;
    size_t id_;
    std::string type_;
    std::string domain_;
    FoundFunction found_;
};

FakeBackend::FakeBackend() : interfaces_(std::vector<std::string>{"lo"}) {}

FakeBackend::~FakeBackend() = default;

std::unique_ptr<Browser> FakeBackend::browse(const std::string& type, const std::string& domain, FoundFunction found) {
    const std::lock_guard lock(mutex_);
    if (refused_) {
        return nullptr;
    }
    // made_ is both the next id and the count of searches made; a refused browse returns earlier
    // and leaves it unchanged.
    auto search = std::make_unique<Search>(this, made_++, type, domain, std::move(found));
    searches_.push_back(search.get());
    return search;
}

// The duration is ignored. Two services that both match two searches take five passes: four
// reports, then one that finds nothing and returns.
void FakeBackend::run_for(std::chrono::milliseconds) {
    // One report at a time, outside the lock: a report may resolve, or end searches.
    for (;;) {
        Service service;
        FoundFunction found;
        {
            const std::lock_guard lock(mutex_);
            for (Announced& announced : announced_) {
                for (Search* search : searches_) {
                    // The insert runs only for a matching search and succeeds once per id, so the
                    // pair is marked before its report is made.
                    if (search->wants(announced.service) && announced.reported_to.insert(search->id()).second) {
                        service = announced.service;
                        // Copied, so the call below still has its function and service if the
                        // report ends the search or announces more services.
                        found = search->found();
                        break;
                    }
                }
                // The inner break leaves just the loop over searches; a function that has been set
                // ends the outer one too.
                if (found) {
                    break;
                }
            }
        }
        if (!found) {
            return;
        }
        found(service);
    }
}

// Never waits. The name is recorded even when nothing matches, and of several equal announcements
// the first gives the addresses.
std::vector<Address> FakeBackend::resolve(const Service& service, std::chrono::milliseconds) {
    const std::lock_guard lock(mutex_);
    resolved_.push_back(service.name);
    for (const Announced& announced : announced_) {
        if (announced.service.name == service.name && announced.service.type == service.type &&
            announced.service.domain == service.domain) {
            return announced.addresses;
        }
    }
    return {};
}

std::optional<std::vector<std::string>> FakeBackend::interface_names() {
    const std::lock_guard lock(mutex_);
    return interfaces_;
}

void FakeBackend::set_interfaces(std::optional<std::vector<std::string>> names) {
    const std::lock_guard lock(mutex_);
    interfaces_ = std::move(names);
}

void FakeBackend::announce(const Service& service, std::vector<Address> addresses) {
    const std::lock_guard lock(mutex_);
    // The empty set means no search has reported it yet. Announcing the same service again adds a
    // separate entry, which is reported again.
    announced_.push_back({service, std::move(addresses), {}});
}

void FakeBackend::refuse_browsing(bool refused) {
    const std::lock_guard lock(mutex_);
    refused_ = refused;
}

size_t FakeBackend::browsers_made() const {
    const std::lock_guard lock(mutex_);
    return made_;
}

size_t FakeBackend::browsers_alive() const {
    const std::lock_guard lock(mutex_);
    return searches_.size();
}

std::vector<std::string> FakeBackend::resolved() const {
    const std::lock_guard lock(mutex_);
    return resolved_;
}

void FakeBackend::forget(const Search* search) {
    const std::lock_guard lock(mutex_);
    searches_.erase(std::remove(searches_.begin(), searches_.end(), search), searches_.end());
}

}  // namespace irvos::zeroconf
