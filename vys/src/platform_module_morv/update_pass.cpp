// The update thread and one update pass: discovery of the tracker sockets, then every record in
// list order: take-up of new trackers, reconnection, removal and the firmware states. Take-ups and
// reconnections are started here and finished in a later pass (connection_attempt.cpp).
#include <cstring>

#include "modules/discovery/discovery.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {
namespace {

constexpr char kIgnoredPrefix[] = "irvos-itp://LITE";

struct Flags {
    uint8_t failed;
    uint8_t upgrading;
    uint8_t connected;
    uint32_t firmware_state;
};

Flags flags_of(platmod_device_t* record) {
    scoped_lock_t lock(record->state_mutex);
    return {record->failed, record->upgrading, record->connected, record->firmware_state};
}

// A record whose firmware upload runs (or ran) is never removed, seen or not.
void update_fw_state_while_updating(platmod_t* module, platmod_device_t* record, uint32_t firmware_state) {
    switch (firmware_state) {
        case FWUPG_STATE_DONE: {
            {
                scoped_lock_t lock(record->state_mutex);
                record->upgrading = 0;
            }
            PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_INFO,
                        "Device %s (re-)connecting after successful firmware upgrade", record->url);
            reconnect_device(module, record);
            return;
        }
        case FWUPG_STATE_FAILED: {
            // The failure was reported when the handler told it.
            scoped_lock_t lock(record->state_mutex);
            record->failed = 1;
            record->upgrading = 0;
            return;
        }
        default: return;  // still uploading
    }
}

void handle_record(platmod_t* module, platmod_device_t* record) {
    // A record whose connection attempt runs is left alone, seen or not, until the attempt ends.
    if (record->attempt_running != 0) {
        finish_attempt_if_done(module, record);
        return;
    }
    if (record->seen == 0) {
        // Gone: when it comes back it is tried at once, also if it was refused for want of threads.
        forget_failures(record);
        record->waiting_for_slot = 0;
    }
    uint8_t taken_up;
    {
        scoped_lock_t lock(record->state_mutex);
        taken_up = record->taken_up;
    }
    if (taken_up == 0) {
        if (record->seen == 0 || !retry_due(record)) return;
        if (record->waiting_for_slot != 0 && module->slots_freed.load() == record->slots_freed_seen) return;
        device_plugged_in(module, record);
        // Done at once when it ran on this thread.
        finish_attempt_if_done(module, record);
        return;
    }
    const Flags flags = flags_of(record);
    if (flags.upgrading != 0) {
        update_fw_state_while_updating(module, record, flags.firmware_state);
    } else if (record->seen == 0) {
        device_unplugged(module, record);
    } else if (flags.failed == 0 && flags.connected == 0 && retry_due(record)) {
        reconnect_device(module, record);
    }
    // A failed record stays failed until it disappears.
    if (record->attempt_running != 0) finish_attempt_if_done(module, record);
}

}  // namespace

int platmod_morv_update_thread_proc(sif_thread* /*thread*/, const char* /*name*/, void* context) {
    auto* module = static_cast<platmod_t*>(context);
    // Waiting on the exit event for the period, instead of sleeping through it, ends the thread
    // as soon as the module is destroyed, and lets a connection attempt that ends bring the next
    // pass forward.
    for (;;) {
        sif_simp_event_timedwait(module->exit_event, 0, kUpdatePeriodMs * 1000);
        if (module->exiting.load()) return 0;
        update_devices(module);
    }
}

void update_devices(platmod_t* module) {
    for (platmod_device_t* record = first_device(module); record != nullptr; record = next_device(record)) {
        record->seen = 0;
    }
    const discovery_custom_log_t log{module, discovery_log_forwarder};
    const discovery_error_t found = enumerate_devices(log, device_url_receiver, module, DISCOVERY_FLAG_PIPE_URLS);
    if (found != DISCOVERY_ERROR_NO_ERROR) {
        PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_ERROR, "Device enumeration failed, error: %s.",
                    string_from_discovery_error(found));
    }
    for (platmod_device_t* record = first_device(module); record != nullptr; record = next_device(record)) {
        handle_record(module, record);
    }
}

void device_url_receiver(const char* url, void* context) {
    auto* module = static_cast<platmod_t*>(context);
    if (url == nullptr || std::strstr(url, kIgnoredPrefix) != nullptr) return;
    char cut[PLATMOD_URL_SIZE] = {};
    std::strncpy(cut, url, sizeof cut - 1);
    if (platmod_device_t* known = find_device(module, cut); known != nullptr) {
        known->seen = 1;
        return;
    }
    platmod_device_t* record = new_device_record(module, cut);
    if (record == nullptr) return;  // tried again in the next pass
    record->seen = 1;               // taken up in this very pass
    append_device(module, record);
}

}  // namespace irvos::platmod
