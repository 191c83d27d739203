// Device records: made once per URL by the discovery receiver, linked at the tail of the module's
// list and kept until platmod_destroy.
#include <cstring>
#include <memory>
#include <new>

#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/module_log.h"

namespace irvos::platmod {

platmod_device_t* new_device_record(platmod_t* module, const char* url, const RecordPools& pools) {
    std::unique_ptr<platmod_device_t> record(new (std::nothrow) platmod_device_t{});
    if (record == nullptr) {
        PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_ERROR, "Device could not allocated! Size : %zu",
                    sizeof(platmod_device_t));
        return nullptr;
    }
    record->owner = module;
    std::strncpy(record->url, url, sizeof record->url - 1);
    record->os_context = sif_context_create(pools.mutexes, pools.events, pools.threads, nullptr, 0);
    if (record->os_context == nullptr) {
        PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_ERROR, "Failed to create sif_ctx for device %s!", record->url);
        return nullptr;
    }
    sif_mutex** mutexes[] = {&record->state_mutex, &record->callback_mutex, &record->image_mutex, &record->link_mutex};
    for (sif_mutex** mutex : mutexes) {
        *mutex = sif_mutex_create(record->os_context);
        if (*mutex == nullptr) {
            // Running without one of its locks would race the engine's calls against the
            // module's threads; the URL is tried again in the next pass.
            PLATMOD_LOG(module->logging, PLATMOD_LOG_LEVEL_ERROR, "Failed to create sif_mutex for device %s!",
                        record->url);
            free_device_record(record.release());
            return nullptr;
        }
    }
    return record.release();
}

void free_device_record(platmod_device_t* record) {
    if (record == nullptr) return;
    std::unique_ptr<platmod_device_t> owned(record);
    if (record->tracker != nullptr) {
        tracker_destroy(record->tracker);
        record->tracker = nullptr;
    }
    for (sif_mutex* mutex : {record->state_mutex, record->callback_mutex, record->image_mutex, record->link_mutex}) {
        if (mutex != nullptr) sif_mutex_destroy(mutex);
    }
    if (record->os_context != nullptr) sif_context_destroy(record->os_context);
}

platmod_device_t* first_device(platmod_t* module) {
    scoped_lock_t lock(module->list_mutex);
    return module->head;
}

platmod_device_t* next_device(platmod_device_t* record) {
    scoped_lock_t lock(record->link_mutex);
    return record->next;
}

void append_device(platmod_t* module, platmod_device_t* record) {
    platmod_device_t* last = nullptr;
    {
        scoped_lock_t lock(module->list_mutex);
        if (module->head == nullptr) {
            module->head = record;
            return;
        }
        last = module->head;
    }
    // Only the update pass appends, so the tail found here stays the tail.
    for (platmod_device_t* next = next_device(last); next != nullptr; next = next_device(last)) last = next;
    scoped_lock_t lock(last->link_mutex);
    last->next = record;
}

platmod_device_t* find_device(platmod_t* module, const char* url) {
    for (platmod_device_t* record = first_device(module); record != nullptr; record = next_device(record)) {
        if (std::strcmp(record->url, url) == 0) return record;
    }
    return nullptr;
}

}  // namespace irvos::platmod
