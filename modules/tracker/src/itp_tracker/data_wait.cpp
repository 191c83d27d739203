// Reading and waiting for data without blocking behind requests: process_data, wait_for_data
// and the transports a caller waits on itself.
#include "modules/tracker/src/itp_tracker/tracker_itp.h"

namespace {

// Takes the tracker lock if it is free; a null mutex counts as held.
class TryLock {
public:
    explicit TryLock(sif_mutex* mutex) : mutex_(mutex), owned_(mutex == nullptr || sif_mutex_try_lock(mutex) == 1) {}
    ~TryLock() { release(); }
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;

    bool owned() const { return owned_; }
    void release() {
        if (owned_ && mutex_ != nullptr) sif_mutex_unlock(mutex_);
        owned_ = false;
    }

private:
    sif_mutex* mutex_;
    bool owned_;
};

// Waits on the non-null transports among `candidates`; *fired is the fired one or null.
transport_error_t wait_any(std::initializer_list<transport_t*> candidates, uint64_t timeout_us, transport_t** fired) {
    transport_t* list[4];
    int count = 0;
    for (transport_t* transport : candidates) {
        if (transport != nullptr) list[count++] = transport;
    }
    *fired = nullptr;
    if (count == 0) return TRANSPORT_ERROR_INVALID_PARAMETER;
    int index = -1;
    const transport_error_t result = transport_wait(list, count, timeout_us, &index);
    if (result == TRANSPORT_ERROR_NO_ERROR && index >= 0) *fired = list[index];
    return result;
}

}  // namespace

bool tracker_itp_t::keep_lock_for_waiting() {
    // A request signals before it asks for the lock and counts itself until it has the lock, so
    // a wake-up found here with no request counted is one that nobody waited for: left pending,
    // it would end this thread's wait and make it give up the lock to no one, then sleep on the
    // data wake-up while the connection's data waits unread. Drained first and counted after,
    // a request that signals meanwhile is either counted or leaves its wake-up for the wait.
    transport_t* request = request_wakeup_;
    if (request != nullptr) (void)transport_wait(&request, 1, 0, nullptr);
    return lock_wanted_.load() == 0;
}

tracker_error_t tracker_itp_t::process_data() {
    // The thread inside the on-connected callback leaves the data to its requests; a thread
    // that finds the lock busy leaves it to whoever holds the lock.
    if (inside_on_connected()) return TRACKER_ERROR_NO_ERROR;
    TryLock lock(lock_);
    if (!lock.owned()) return TRACKER_ERROR_NO_ERROR;
    if (command_ == nullptr || parser_ == nullptr) return TRACKER_ERROR_CONNECTION_FAILED;
    for (;;) {
        size_t size = 0;
        const uint8_t* data = nullptr;
        const transport_error_t received = transport_receive(command_, &size, &data, nullptr);
        if (received == TRANSPORT_ERROR_TIMED_OUT) return TRACKER_ERROR_NO_ERROR;
        if (received != TRANSPORT_ERROR_NO_ERROR) {
            return TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "process_data");
        }
        if (size == 0) return TRACKER_ERROR_NO_ERROR;
        if (itp_parser_add_data(parser_, data, static_cast<uint32_t>(size)) != ITP_PARSER_ERROR_NO_ERROR) {
            return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "process_data");
        }
        const tracker_error_t parsed = parse_all_added_data(0, nullptr, nullptr, nullptr);
        if (parsed != TRACKER_ERROR_NO_ERROR) return TRACKER_ITP_LOG(parsed, "process_data");
        // A read that did not fill the buffer emptied the stream socket: asking again would
        // only find it empty. What arrives after it makes the next wait return at once.
        if (size < TRANSPORT_RECEIVE_BUFFER_SIZE) return TRACKER_ERROR_NO_ERROR;
    }
}

tracker_error_t tracker_itp_t::wait_for_data(uint64_t timeout_us, tracker_time_out_info_t* info, transport_t* extra) {
    if (info == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "wait_for_data");
    info->timed_out = 0;
    transport_t* fired = nullptr;
    transport_error_t waited = TRANSPORT_ERROR_NO_ERROR;
    sif_mutex* mutex = get_mutex();
    TryLock lock(mutex);
    if (lock.owned() && mutex != nullptr && !keep_lock_for_waiting()) lock.release();
    if (!lock.owned()) {
        // Another thread reads the connection; it signals the data wake-up for what it handles.
        waited = wait_any({data_wakeup_, extra}, timeout_us, &fired);
    } else {
        if (command_ == nullptr || parser_ == nullptr) return TRACKER_ERROR_CONNECTION_FAILED;
        // The data wake-up too: data that a request handled just before this thread took the
        // lock is the caller's to take at once.
        waited = wait_any({command_, request_wakeup_, data_wakeup_, extra}, timeout_us, &fired);
        lock.release();
        // A request wants the lock: let it run, and wait for the data it meets instead.
        if (waited == TRANSPORT_ERROR_NO_ERROR && fired != nullptr && fired == request_wakeup_) {
            waited = wait_any({data_wakeup_, extra}, timeout_us, &fired);
        }
    }
    if (waited == TRANSPORT_ERROR_TIMED_OUT) {
        info->timed_out = 1;
        return TRACKER_ERROR_NO_ERROR;
    }
    if (waited != TRANSPORT_ERROR_NO_ERROR) return TRACKER_ITP_LOG(TRACKER_ERROR_CONNECTION_FAILED, "wait_for_data");
    return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_itp_t::acquire_transports(tracker_transports_t* transports) {
    if (transports == nullptr) return TRACKER_ITP_LOG(TRACKER_ERROR_INTERNAL, "acquire_transports");
    if (transports_acquired_.load()) return TRACKER_ERROR_OPERATION_FAILED;
    *transports = tracker_transports_t{};
    sif_mutex* mutex = get_mutex();
    if (mutex != nullptr && sif_mutex_try_lock(mutex) != 1) {
        transports->data_wakeup = data_wakeup_;
        return TRACKER_ERROR_NO_ERROR;
    }
    if (mutex != nullptr && !keep_lock_for_waiting()) {
        sif_mutex_unlock(mutex);
        transports->data_wakeup = data_wakeup_;
        return TRACKER_ERROR_NO_ERROR;
    }
    if (command_ == nullptr || parser_ == nullptr) {
        if (mutex != nullptr) sif_mutex_unlock(mutex);
        return TRACKER_ERROR_CONNECTION_FAILED;
    }
    acquired_lock_ = mutex;
    acquired_by_.store(pthread_self());
    transports_acquired_.store(true);
    transports->command = command_;
    transports->request_wakeup = request_wakeup_;
    transports->data_wakeup = data_wakeup_;
    return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_itp_t::release_transports() {
    // Only the thread that acquired them gives them back; a thread that was handed just the
    // data wake-up holds nothing.
    if (!transports_acquired_.load() || !pthread_equal(acquired_by_.load(), pthread_self())) {
        return TRACKER_ERROR_NO_ERROR;
    }
    sif_mutex* held = acquired_lock_;
    acquired_lock_ = nullptr;
    transports_acquired_.store(false);
    if (held != nullptr) sif_mutex_unlock(held);
    return TRACKER_ERROR_NO_ERROR;
}
