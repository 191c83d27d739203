// The operations behind a `Queue` handle; one implementation per kind of queue (serial, the
// global pool, the main queue).
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/queue.h"

namespace irvos::dispatch::internal {

class QueueImpl {
public:
    virtual ~QueueImpl() = default;

    // Adds `work` (never empty) to the queue; never blocks on other work.
    virtual void async(Work work) = 0;

    // Runs `work` on the queue and waits for it, passing on what it throws. The default
    // submits it with async() and waits; it refuses (std::logic_error) when is_current(),
    // because the queue could then never reach the work.
    virtual void sync(const Work& work);

    // True on a thread that runs this queue's work.
    virtual bool is_current() const = 0;

    virtual const std::string& label() const = 0;
};

// The queue whose work the calling thread is running (serial and pool threads set it once).
void set_current_queue(const void* queue);
const void* current_queue();

// Gives the calling thread a name (cut to the 15 characters Linux keeps) for debuggers and ps.
void name_this_thread(const std::string& name);

}  // namespace irvos::dispatch::internal
