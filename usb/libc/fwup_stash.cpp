// The process-wide hand-over stash: a pushed firmware image with its client's connection,
// and the SCP clients of a device, parked under the device name while the tracker
// re-enumerates into or out of upgrade mode, for the next server instance of that name.
// Entries expire 60 s after they were stored; expiry is checked whenever a store or a take
// looks at an entry, and by a timer about once a second while the stash holds anything, so
// that the clients of a tracker that never comes back are not left waiting.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "usb/libc/internal/stash.h"
#include "usb/libc/libc.h"
#include "usb/osal/sif.h"

namespace irvos::libc {
namespace {

constexpr uint64_t kExpiryNs = 60'000'000'000u;

// The image table is guarded by image_mutex, the SCP table by scp_mutex; the two are never
// held together, and neither is held across USB traffic.
struct Stash {
    sif_context* sif = nullptr;
    sif_mutex* image_mutex = nullptr;
    sif_mutex* scp_mutex = nullptr;
    fwup_stash_entry_t images[kFwupStashEntries];
    fwup_scp_stash_entry_t scp[kFwupStashEntries];
};

Stash g_stash;
std::atomic<StashClock> g_clock{nullptr};

class Locked {
public:
    explicit Locked(sif_mutex* mutex) : mutex_(mutex) { sif_mutex_lock(mutex_); }
    ~Locked() { sif_mutex_unlock(mutex_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    sif_mutex* mutex_;
};

bool due(uint64_t stored_at, uint64_t now) { return stored_at + kExpiryNs <= now; }

void copy_name(char (&target)[kFwupNameMax + 1], const char* name) {
    std::strncpy(target, name, kFwupNameMax);
    target[kFwupNameMax] = '\0';
}

fwup_stash_entry_t empty_image_entry() {
    fwup_stash_entry_t entry{};
    entry.client_socket = -1;
    return entry;
}

// An emptied record whose buffer and socket are not released (someone else owns them now).
fd_pair_t forgotten_record() {
    fd_pair_t record{};
    record.socket = -1;
    record.channel = -1;
    return record;
}

void expire_image(fwup_stash_entry_t& entry) {
    var_buffer_clear(&entry.image);
    if (entry.client_socket >= 0) {
        close(entry.client_socket);
    }
    entry = empty_image_entry();
}

void expire_scp(fwup_scp_stash_entry_t& entry) {
    for (fd_pair_t& record : entry.records) {
        if (record.socket >= 0) {
            close(record.socket);
        }
        fd_pair_clear(&record);
    }
    entry.name[0] = '\0';
    entry.stored_at = 0;
}

// The expiry timer: a thread that runs expire_due_entries once a second while the stash holds
// entries and sleeps until the next store otherwise. It starts with the first store and is
// stopped and joined when the process ends. Its mutex is never held together with a stash
// mutex.
class ExpiryTimer {
public:
    ExpiryTimer() = default;
    ExpiryTimer(const ExpiryTimer&) = delete;
    ExpiryTimer& operator=(const ExpiryTimer&) = delete;
    ~ExpiryTimer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Called after a store (with no stash mutex held).
    void stored() {
        {
            std::lock_guard lock(mutex_);
            stored_ = true;
            if (!thread_.joinable() && !stopping_) {
                thread_ = std::thread([this] { run(); });
            }
        }
        wake_.notify_all();
    }

private:
    void run() {
        constexpr auto kPeriod = std::chrono::seconds(1);
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            stored_ = false;
            lock.unlock();
            const int held = expire_due_entries();
            lock.lock();
            if (held > 0 || stored_) {
                wake_.wait_for(lock, kPeriod, [this] { return stopping_; });
            } else {
                wake_.wait(lock, [this] { return stopping_ || stored_; });
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stored_ = false;    // guarded by mutex_: a store since the last pass began
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;     // started under mutex_
};

ExpiryTimer& expiry_timer() {
    static ExpiryTimer timer;
    return timer;
}

}  // namespace

void set_stash_clock(StashClock clock) { g_clock.store(clock); }

uint64_t stash_now() {
    const StashClock clock = g_clock.load();
    return clock != nullptr ? clock() : osal_nanotime();
}

fwup_stash_entry_t take_back_image(const char* name, int32_t client_socket) {
    fwup_stash_entry_t found = empty_image_entry();
    if (g_stash.image_mutex == nullptr || name == nullptr) {
        return found;
    }
    Locked lock(g_stash.image_mutex);
    for (fwup_stash_entry_t& entry : g_stash.images) {
        if (entry.image.length != 0 && entry.client_socket == client_socket && std::strcmp(entry.name, name) == 0) {
            found = entry;
            entry = empty_image_entry();
            break;
        }
    }
    return found;
}

bool image_waits_for(const char* name) {
    if (g_stash.image_mutex == nullptr || name == nullptr) {
        return false;
    }
    Locked lock(g_stash.image_mutex);
    const uint64_t now = stash_now();
    for (const fwup_stash_entry_t& entry : g_stash.images) {
        if (entry.image.length != 0 && !due(entry.stored_at, now) && std::strcmp(entry.name, name) == 0) {
            return true;
        }
    }
    return false;
}

int expire_due_entries() {
    int held = 0;
    if (g_stash.image_mutex == nullptr || g_stash.scp_mutex == nullptr) {
        return held;
    }
    {
        Locked lock(g_stash.image_mutex);
        const uint64_t now = stash_now();
        for (fwup_stash_entry_t& entry : g_stash.images) {
            if (entry.image.length != 0 && due(entry.stored_at, now)) {
                expire_image(entry);
            }
            held += entry.image.length != 0 ? 1 : 0;
        }
    }
    Locked lock(g_stash.scp_mutex);
    const uint64_t now = stash_now();
    for (fwup_scp_stash_entry_t& entry : g_stash.scp) {
        if (entry.name[0] != '\0' && due(entry.stored_at, now)) {
            expire_scp(entry);
        }
        held += entry.name[0] != '\0' ? 1 : 0;
    }
    return held;
}

}  // namespace irvos::libc

using irvos::libc::g_stash;

extern "C" {

int32_t fwup_init(void) {
    using namespace irvos::libc;
    const bool made_context = g_stash.sif == nullptr;
    if (made_context) {
        g_stash.sif = sif_context_create(2, 0, 0, nullptr, 0);
        if (g_stash.sif == nullptr) {
            return -1;
        }
    }
    const bool made_image_mutex = g_stash.image_mutex == nullptr;
    if (made_image_mutex) {
        g_stash.image_mutex = sif_mutex_create(g_stash.sif);
    }
    if (g_stash.scp_mutex == nullptr && g_stash.image_mutex != nullptr) {
        g_stash.scp_mutex = sif_mutex_create(g_stash.sif);
    }
    if (g_stash.image_mutex == nullptr || g_stash.scp_mutex == nullptr) {
        if (made_image_mutex && g_stash.image_mutex != nullptr) {
            sif_mutex_destroy(g_stash.image_mutex);
            g_stash.image_mutex = nullptr;
        }
        if (made_context) {
            sif_context_destroy(g_stash.sif);
            g_stash.sif = nullptr;
        }
        return -1;
    }
    for (fwup_stash_entry_t& entry : g_stash.images) {
        entry.client_socket = -1;
    }
    for (fwup_scp_stash_entry_t& entry : g_stash.scp) {
        for (fd_pair_t& record : entry.records) {
            fd_pair_clear(&record);
        }
    }
    return 0;
}

int32_t fwup_stash_data(var_buffer_t* image, int32_t client_socket, const char* name) {
    using namespace irvos::libc;
    if (g_stash.image_mutex == nullptr || image == nullptr || name == nullptr || std::strlen(name) > kFwupNameMax) {
        return -1;
    }
    {
        Locked lock(g_stash.image_mutex);
        const uint64_t now = stash_now();
        fwup_stash_entry_t* taken = nullptr;
        for (fwup_stash_entry_t& entry : g_stash.images) {
            if (entry.image.length != 0 && due(entry.stored_at, now)) {
                expire_image(entry);
            }
            if (entry.image.length == 0) {
                taken = &entry;
                break;
            }
        }
        if (taken == nullptr) {
            return -1;
        }
        taken->image = *image;
        *image = var_buffer_t{};
        taken->client_socket = client_socket;
        copy_name(taken->name, name);
        taken->stored_at = now;
    }
    expiry_timer().stored();
    return 0;
}

fwup_stash_entry_t fwup_pop_stash(const char* name) {
    using namespace irvos::libc;
    fwup_stash_entry_t found = empty_image_entry();
    if (g_stash.image_mutex == nullptr || name == nullptr) {
        return found;
    }
    Locked lock(g_stash.image_mutex);
    const uint64_t now = stash_now();
    for (fwup_stash_entry_t& entry : g_stash.images) {
        if (entry.image.length != 0 && due(entry.stored_at, now)) {
            expire_image(entry);
        }
        if (entry.image.length != 0 && std::strcmp(entry.name, name) == 0) {
            found = entry;
            entry = empty_image_entry();
            break;
        }
    }
    return found;
}

int32_t fwup_stash_scp(ilc_t* context) {
    using namespace irvos::libc;
    if (g_stash.scp_mutex == nullptr || context == nullptr || context->name == nullptr ||
        std::strlen(context->name) > kFwupNameMax) {
        return -1;
    }
    {
        Locked lock(g_stash.scp_mutex);
        const uint64_t now = stash_now();
        fwup_scp_stash_entry_t* taken = nullptr;
        for (fwup_scp_stash_entry_t& entry : g_stash.scp) {
            if (entry.name[0] != '\0' && due(entry.stored_at, now)) {
                expire_scp(entry);
            }
            if (entry.name[0] == '\0') {
                taken = &entry;
                break;
            }
        }
        if (taken == nullptr) {
            return -1;
        }
        for (int i = 0; i < kIlcClientSlots; ++i) {
            fd_pair_t& client = context->clients[i];
            if (client.type == 6) {
                taken->records[i] = client;
                client.buffer = var_buffer_t{};  // the record owns whatever the slot held
            }
        }
        copy_name(taken->name, context->name);
        taken->stored_at = now;
    }
    irvos::libc::expiry_timer().stored();
    return 0;
}

fwup_scp_stash_entry_t fwup_pop_scp_stash(const char* name) {
    using namespace irvos::libc;
    fwup_scp_stash_entry_t found{};
    for (fd_pair_t& record : found.records) {
        record = forgotten_record();
    }
    if (g_stash.scp_mutex == nullptr || name == nullptr) {
        return found;
    }
    Locked lock(g_stash.scp_mutex);
    const uint64_t now = stash_now();
    for (fwup_scp_stash_entry_t& entry : g_stash.scp) {
        if (entry.name[0] == '\0') {
            continue;
        }
        if (due(entry.stored_at, now)) {
            expire_scp(entry);
            continue;
        }
        if (std::strcmp(entry.name, name) == 0) {
            found = entry;
            for (fd_pair_t& record : entry.records) {
                record = forgotten_record();
            }
            entry.name[0] = '\0';
            entry.stored_at = 0;
            break;
        }
    }
    return found;
}

}  // extern "C"
