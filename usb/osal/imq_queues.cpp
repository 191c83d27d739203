// imq: named queues, posting and (timed) retrieval with a caller's filter.
//
// Lock order: a queue lock (its event's mutex) may be held while the block mutex is taken
// (destroying a queue returns its messages to their pools); never the other way round.
#include <cstring>

#include "usb/osal/imq.h"
#include "usb/osal/internal/imq_state.h"
#include "usb/osal/internal/log.h"
#include "usb/osal/sif.h"

namespace irvos::osal::imq {
namespace {

// Carries messages between threads through a fixed set of named slots, each guarded by the lock of
// its own event. A post appends the message to the slot's linked list and wakes a waiting
// retriever; a retrieve unlinks the first message its filter accepts or waits for one. While it
// waits, the retriever leaves its filter in the queue, so the poster can test a new message on its
// behalf. A queue id combines slot and generation, and is compared again under the lock because
// the queue may have been destroyed or its slot reused.
constexpr uint32_t kFullQueueSleepMs = 10;

// The low byte of an id is the slot: 515 is 2 * 256 + 3, so slot 3. A negative id maps to
// kImqMaxQueues, which slot_valid rejects.
int slot_of(int32_t queue_id) { return queue_id < 0 ? kImqMaxQueues : (queue_id & 0xFF); }

// Checks just that the slot exists. Whether the id still names the queue living there has to be
// tested under the queue lock.
bool slot_valid(int32_t queue_id) { return state().initialized != 0 && slot_of(queue_id) < kImqMaxQueues; }

// Takes the first message `filter` accepts (any message without a filter) out of the queue.
// Called with the queue lock held.
MessageHeader* take_accepted(Queue& queue, imq_filter filter, void* argument) {
    MessageHeader* previous = nullptr;
    for (MessageHeader* header = queue.first; header != nullptr; previous = header, header = header->next) {
        // Rejected messages stay where they are, so messages a filter passes over keep their order
        // for later retrievals.
        if (filter != nullptr && filter(message_of(header), argument) == 0) {
            continue;
        }
        if (previous == nullptr) {
            queue.first = header->next;
        } else {
            previous->next = header->next;
        }
        // When the last message is taken, last moves back to its predecessor, or to null if the
        // queue is now empty, which is how imq_post_msg recognises an empty list.
        if (queue.last == header) {
            queue.last = previous;
        }
        header->next = nullptr;
        // Without this the receiver could neither free the message nor post it again, as both
        // refuse a queued one.
        header->flags = static_cast<uint8_t>(header->flags & ~kQueued);
        --queue.count;
        return header;
    }
    return nullptr;
}

// Retrieval shared by the blocking and the timed form. A wake-up that finds nothing
// acceptable (a spurious one) waits again instead of returning nothing.
void* retrieve(int32_t queue_id, imq_filter filter, void* argument, bool timed, uint64_t timeout_us) {
    if (!slot_valid(queue_id)) {
        misuse();
        return nullptr;
    }
    State& s = state();
    Queue& queue = s.queues[slot_of(queue_id)];
    sif_adv_event_lock(queue.event);
    if (queue.in_use == 0 || queue.id != queue_id) {
        emit(LogStream::kStderr,
             timed ? "IMQ: Trying to retrieve message (tmo) from illegal qid: %d, expected %d\n"
                   : "IMQ: Trying to retrieve message from illegal qid: %d, expected %d\n",
             static_cast<int>(queue_id), static_cast<int>(queue.id));
        misuse();
        sif_adv_event_unlock(queue.event, 0);
        return nullptr;
    }
    // The deadline is fixed once, so wake-ups without a suitable message do not lengthen the total
    // wait. A timeout of 0 looks through the queue once and returns.
    const uint64_t deadline = timed ? sif_get_timestamp_us(s.context) + timeout_us : 0;
    MessageHeader* header = take_accepted(queue, filter, argument);
    while (header == nullptr) {
        // imq_post_msg calls this filter on the posting thread, under the queue lock. The filter
        // and its argument must therefore stay usable until this call returns.
        queue.filter = filter;
        queue.filter_argument = argument;
        if (timed) {
            const uint64_t now = sif_get_timestamp_us(s.context);
            if (now >= deadline || sif_adv_event_timedwait(queue.event, 1, deadline - now) != 0) {
                break;
            }
        } else {
            sif_adv_event_wait(queue.event, 1);
        }
        // The id is compared as well as in_use because the slot may already hold a new queue,
        // whose id differs by its generation.
        if (queue.in_use == 0 || queue.id != queue_id) {
            break;  // destroyed while waiting
        }
        header = take_accepted(queue, filter, argument);
    }
    // Withdrawn before unlocking, so that no later post calls a filter whose argument may be gone.
    queue.filter = nullptr;
    queue.filter_argument = nullptr;
    sif_adv_event_unlock(queue.event, 0);
    if (header == nullptr) {
        return nullptr;
    }
    void* message = message_of(header);
    require_valid(message);
    return message;
}

}  // namespace
}  // namespace irvos::osal::imq

using irvos::osal::LogStream;
using irvos::osal::emit;
using namespace irvos::osal::imq;

extern "C" {

// Claims the first free slot. Names are not compared with those of existing queues, and a long one
// is cut to fit. A length_limit of 0 or less means no limit. Returns -1 when no slot is free,
// which also counts as misuse.
int32_t imq_create_msgqueue(const char* name, int32_t length_limit) {
    State& s = state();
    if (name == nullptr || s.initialized == 0) {
        return -1;
    }
    for (int slot = 0; slot < kImqMaxQueues; ++slot) {
        Queue& queue = s.queues[slot];
        sif_adv_event_lock(queue.event);
        if (queue.in_use == 0) {
            std::strncpy(queue.name, name, sizeof queue.name - 1);
            queue.name[sizeof queue.name - 1] = '\0';
            queue.filter = nullptr;
            queue.filter_argument = nullptr;
            queue.callback = nullptr;
            queue.first = nullptr;
            queue.last = nullptr;
            queue.count = 0;
            queue.length_limit = length_limit;
            queue.in_use = 1;
            ++queue.generation;
            // Slot 3 at generation 2 gives 2 * 256 + 3 = 515, and its next queue gets 771, so the
            // old id no longer matches. The mask keeps ids non-negative, leaving -1 for failure.
            queue.id = static_cast<int32_t>((queue.generation * 256u + static_cast<uint32_t>(slot)) & 0x7FFFFFFFu);
            const int32_t id = queue.id;
            sif_adv_event_unlock(queue.event, 0);
            return id;
        }
        sif_adv_event_unlock(queue.event, 0);
    }
    misuse();
    return -1;
}

// Messages still queued go back to their pools, so their senders must not touch them afterwards.
// The queue lock is held throughout, which keeps posts and retrievals out while the list is taken
// apart.
int imq_destroy_msgqueue(int32_t queue_id) {
    if (!slot_valid(queue_id)) {
        emit(LogStream::kStderr, "IMQ: Bad qid passed to imq_destroy_msgqueue()\n");
        misuse();
        return -1;
    }
    Queue& queue = state().queues[slot_of(queue_id)];
    sif_adv_event_lock(queue.event);
    if (queue.in_use == 0 || queue.id != queue_id) {
        sif_adv_event_unlock(queue.event, 0);
        emit(LogStream::kStderr, "IMQ: Bad qid passed to imq_destroy_msgqueue()\n");
        misuse();
        return -1;
    }
    while (queue.first != nullptr) {
        MessageHeader* header = queue.first;
        queue.first = header->next;
        emit(LogStream::kStderr, "IMQ: Freeing one queued message for '%s', %p\n", queue.name, message_of(header));
        release_to_pool(header);
    }
    queue.last = nullptr;
    queue.count = 0;
    // Ids held by other threads stop matching from here on, and their next call on this queue
    // fails.
    queue.id = -1;
    queue.in_use = 0;
    // A retriever still waiting finds the queue gone when it wakes.
    sif_adv_event_unlock(queue.event, 1);
    return 0;
}

// Returns the match in the lowest slot when several queues share a name. An unknown name gives -1
// without counting as misuse, so callers can use it to test for a queue.
int32_t imq_get_queue_id(const char* name) {
    State& s = state();
    if (name == nullptr || s.initialized == 0) {
        return -1;
    }
    for (Queue& queue : s.queues) {
        sif_adv_event_lock(queue.event);
        const bool match = queue.in_use != 0 && std::strcmp(queue.name, name) == 0;
        // Copied under the lock, since the queue may be destroyed right after it; the functions
        // that take an id check it again.
        const int32_t id = queue.id;
        sif_adv_event_unlock(queue.event, 0);
        if (match) {
            return id;
        }
    }
    return -1;
}

// On 0 the message belongs to the queue and the sender must let go of it; on -1 it was not queued
// and remains the caller's. On a full queue the call blocks with no time limit until there is
// room, a waiting retriever accepts the message or the queue is destroyed.
int imq_post_msg(uint32_t sender_id, int32_t queue_id, void* message) {
    if (message == nullptr) {
        misuse();
        return -1;
    }
    require_valid(message);
    if (!slot_valid(queue_id)) {
        misuse();
        return -1;
    }
    MessageHeader* header = header_of(message);
    if ((header->flags & kAllocated) == 0) {
        emit(LogStream::kStderr, "IMQ: Trying to post a message from %d to %d that is freed!\n",
             static_cast<int>(sender_id), static_cast<int>(queue_id));
        misuse();
        return -1;
    }
    if ((header->flags & kQueued) != 0) {
        emit(LogStream::kStderr, "IMQ: Trying to post a message from %d to %d that is already queued!\n",
             static_cast<int>(sender_id), static_cast<int>(queue_id));
        misuse();
        return -1;
    }
    // Unlike imq_free_msg, this leaves the damaged guard as it is, so freeing the message later
    // reports the damage again.
    if (guard_of(header) != kImqGuardWord) {
        emit(LogStream::kStdout, "E: imq_post_msg() -> Pool memory at %p overwritten\n", message);
        misuse();
        return -1;
    }
    header->sender_id = sender_id;
    header->next = nullptr;
    Queue& queue = state().queues[slot_of(queue_id)];
    sif_adv_event_lock(queue.event);
    bool accepted = false;
    for (;;) {
        // Tested on each pass, because the lock is dropped during the sleep below and the queue
        // may be gone afterwards.
        if (queue.in_use == 0 || queue.id != queue_id) {
            emit(LogStream::kStderr, "IMQ: Trying to post a message to an invalid qid: %d, expected %d\n",
                 static_cast<int>(queue_id), static_cast<int>(queue.id));
            misuse();
            sif_adv_event_unlock(queue.event, 0);
            return -1;
        }
        // A message the waiting retriever accepts goes in even when the queue is full, since that
        // retriever takes it out again. With a limit of 2 and two unwanted messages queued, the
        // wanted third would otherwise never reach it.
        accepted = queue.filter != nullptr && queue.filter(message, queue.filter_argument) != 0;
        const bool full = queue.length_limit > 0 && queue.count >= static_cast<uint32_t>(queue.length_limit);
        if (accepted || !full) {
            break;
        }
        // The lock must be released while sleeping, or no retriever could make room.
        sif_adv_event_unlock(queue.event, 0);
        sif_msleep(kFullQueueSleepMs);
        sif_adv_event_lock(queue.event);
    }
    // Marked just once the message is certain to go in, so the failed paths above leave it free to
    // be posted again or released.
    header->flags = static_cast<uint8_t>(header->flags | kQueued);
    if (queue.last == nullptr) {
        queue.first = header;
    } else {
        queue.last->next = header;
    }
    queue.last = header;
    ++queue.count;
    // The callback is skipped here along with the wake-up. With no filter set, either nobody waits
    // or the waiter takes anything, so the code below signals.
    if (queue.filter != nullptr && !accepted) {
        sif_adv_event_unlock(queue.event, 0);  // the waiting retriever does not want it
        return 0;
    }
    if (queue.callback != nullptr) {
        queue.callback();
    }
    sif_adv_event_unlock(queue.event, 1);
    return 0;
}

// Waits without a deadline. Null means a bad id or a queue destroyed during the wait.
void* imq_retr_msg(int32_t queue_id, imq_filter filter, void* argument) {
    return retrieve(queue_id, filter, argument, false, 0);
}

void* imq_timedretr_msg(int32_t queue_id, imq_filter filter, void* argument, uint64_t timeout_us) {
    return retrieve(queue_id, filter, argument, true, timeout_us);
}

// Null switches the notification off. imq_create_msgqueue clears the callback, so it has to be set
// again for each new queue.
int imq_set_notif_callback(int32_t queue_id, imq_notif_callback callback) {
    if (!slot_valid(queue_id)) {
        emit(LogStream::kStderr, "IMQ: Bad qid passed to imq_notification_enable\n");
        misuse();
        return -1;
    }
    Queue& queue = state().queues[slot_of(queue_id)];
    sif_adv_event_lock(queue.event);
    if (queue.in_use == 0 || queue.id != queue_id) {
        sif_adv_event_unlock(queue.event, 0);
        emit(LogStream::kStderr, "IMQ: Bad qid passed to imq_notification_enable()\n");
        misuse();
        return -1;
    }
    queue.callback = callback;
    sif_adv_event_unlock(queue.event, 0);
    return 0;
}

}  // extern "C"
