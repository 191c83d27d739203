// wait_for_callbacks.
#include "src/core/wait.h"

#include <algorithm>
#include <array>

#include "src/core/delivery.h"
#include "src/core/device_log.h"
#include "src/core/monotonic_clock.h"
#include "src/core/sif_lock.h"
#include "src/core/timesync.h"

namespace {

using irvos::core::monotonic_us;

// A device in the wait, with what its tracker handed out.
struct Waiting {
    irvos_device_t* device = nullptr;
    bool acquired = false;
    tracker_transports_t transports{};
};

bool any_data(int32_t count, irvos_device_t* const* devices) {
    for (int32_t i = 0; i < count; ++i) {
        if (data_in_buffer(devices[i])) return true;
    }
    return false;
}

// The engine-service subscription transports of the devices whose service link is in use, each
// lent for one wait when no other thread reads it; `lenders` remembers whom to give them back.
int lend_service_transports(int32_t count, irvos_device_t* const* devices, transport_t** list,
                            std::array<irvos_device_t*, TRANSPORT_WAIT_MAX>& lenders) {
    int size = 0;
    for (int32_t i = 0; i < count && size < TRANSPORT_WAIT_MAX; ++i) {
        if (devices[i]->service_link_in_use == 0) continue;
        if (transport_t* transport = services_acquire_subscription_transport(&devices[i]->services)) {
            lenders[size] = devices[i];
            list[size++] = transport;
        }
    }
    return size;
}

// The wait list after the first `size` entries: each device's command transport and request
// wake-up when it holds them, otherwise its data wake-up. A list holds at most
// TRANSPORT_WAIT_MAX transports.
int build_list(std::array<Waiting, TRANSPORT_WAIT_MAX>& waiting, int32_t count, transport_t** list, int size) {
    const auto add = [&](transport_t* transport) {
        if (transport != nullptr && size < TRANSPORT_WAIT_MAX) list[size++] = transport;
    };
    for (int32_t i = 0; i < count; ++i) {
        if (!waiting[i].acquired) continue;
        const tracker_transports_t& t = waiting[i].transports;
        if (t.command != nullptr && t.request_wakeup != nullptr && size + 2 <= TRANSPORT_WAIT_MAX) {
            add(t.command);
            add(t.request_wakeup);
        } else {
            add(t.data_wakeup);
        }
    }
    return size;
}

// The device whose request wake-up is `fired`, or null.
Waiting* requested(std::array<Waiting, TRANSPORT_WAIT_MAX>& waiting, int32_t count, transport_t* fired) {
    for (int32_t i = 0; i < count; ++i) {
        if (waiting[i].acquired && fired != nullptr && waiting[i].transports.request_wakeup == fired) return &waiting[i];
    }
    return nullptr;
}

// Another thread wants this tracker for a request: give it back and, from now on, wait only
// on its data wake-up (the requesting thread signals it for the data it meets).
void hand_over(Waiting& entry) {
    tracker_release_transports(entry.device->tracker);
    entry.transports.command = nullptr;
    entry.transports.request_wakeup = nullptr;
}

void wait_on_transports(int32_t count, irvos_device_t* const* devices, uint64_t timeout_us, WaitResult* result) {
    const int32_t waited = std::min<int32_t>(count, TRANSPORT_WAIT_MAX);
    std::array<Waiting, TRANSPORT_WAIT_MAX> waiting{};
    for (int32_t i = 0; i < waited; ++i) {
        waiting[i].device = devices[i];
        waiting[i].acquired =
            tracker_acquire_transports(devices[i]->tracker, &waiting[i].transports) == TRACKER_ERROR_NO_ERROR;
    }
    int64_t pass_start = monotonic_us();
    int64_t remaining = static_cast<int64_t>(timeout_us);
    // Data that a request on another thread put into the rings after the first look is seen
    // now: receivers run only under the tracker lock, which a request releases before this
    // thread can take it.
    if (any_data(count, devices)) remaining = -1;
    while (remaining >= 0) {
        transport_t* list[TRANSPORT_WAIT_MAX];
        std::array<irvos_device_t*, TRANSPORT_WAIT_MAX> lenders{};
        const int lent = lend_service_transports(count, devices, list, lenders);
        const int size = build_list(waiting, waited, list, lent);
        transport_t* fired = nullptr;
        if (size > 0) {
            int index = -1;
            const transport_error_t outcome = transport_wait(list, size, timeout_us, &index);
            if (outcome == TRANSPORT_ERROR_TIMED_OUT) *result = kWaitTimedOut;
            if (outcome == TRANSPORT_ERROR_NO_ERROR && index >= 0 && index < size) fired = list[index];
        }
        for (int i = 0; i < lent; ++i) services_release_subscription_transport(&lenders[i]->services);
        int64_t still = 0;
        if (Waiting* entry = requested(waiting, waited, fired)) {
            hand_over(*entry);
            still = any_data(count, devices) ? 0 : remaining;
        }
        const int64_t now = monotonic_us();
        remaining = still - (now - pass_start);
        pass_start = now;
    }
    for (int32_t i = 0; i < waited; ++i) {
        if (waiting[i].acquired && waiting[i].transports.command != nullptr) {
            tracker_release_transports(devices[i]->tracker);
        }
    }
}

// Runs the time synchronisation of every device whose last one is overdue. A device whose
// API lock is busy (a request, a reconnect) is synchronised at a later wait: the tracker's
// time-synchronisation connection serves one thread at a time.
void synchronise_overdue(int32_t count, irvos_device_t* const* devices) {
    const int64_t now = monotonic_us();
    for (int32_t i = 0; i < count; ++i) {
        irvos_device_t* device = devices[i];
        int64_t last = 0;
        {
            irvos::core::SifLock lock(device->buffer_lock);
            last = device->last_timesync_us;
        }
        if (last != 0 && now - last <= kTimesyncPeriodUs) continue;
        irvos::core::SifTryLock api(device->api_lock);
        if (!api.owned()) continue;
        const tracker_error_t synced = synchronise_clock(device, device->tracker);
        if (synced != TRACKER_ERROR_NO_ERROR && synced != TRACKER_ERROR_OPERATION_FAILED) {
            DEVICE_LOG_ERROR(device->api, DEVICE_ERROR_INTERNAL);
        }
    }
}

}  // namespace

WaitResult wait_for_callbacks(int32_t count, irvos_device_t* const* devices, uint64_t timeout_us) {
    WaitResult result = kWaitData;
    if (!any_data(count, devices)) wait_on_transports(count, devices, timeout_us, &result);
    synchronise_overdue(count, devices);
    return result;
}
