/*
 * Plays logind's sleep handling on one bus connection that a single thread serves. The thread's
 * loop processes bus messages, runs work posted by other threads and polls the read end of each
 * pipe it handed out as a lock. Callers on other threads reach the bus through post(), which
 * queues a function and wakes the loop through an eventfd, while call records and counters are
 * read directly under a mutex or as atomics. A lock moves from held to released when its pipe
 * hangs up, with the test's probe run just before the counters change.
 */
#include "testing/fake_logind/fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace irvos::testing {
namespace {

// Written out here rather than shared with the client, so that a misspelt name on either side
// shows up as a failure.
constexpr const char* kName = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

// Flushes before closing, so that messages still queued on the connection go out.
struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

// Returns null when a step fails. The raw pointer gets its owner right after sd_bus_new, so the
// later failure path frees it too. Being a bus client and passing file descriptors are settled
// while the connection is set up, so both are asked for before sd_bus_start; without the second,
// Inhibit could not hand out its pipe.
Bus connect(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        return nullptr;
    }
    Bus bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_negotiate_fds(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        return nullptr;
    }
    return bus;
}

// A call to the bus daemon itself: when its answer arrives, everything this connection sent
// before it has been routed.
bool round_trip(sd_bus* bus) {
    // The content of the answer does not matter, only that it came. On failure `reply` is still
    // null, which the unref accepts.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int rc = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetId", &error, &reply, "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return rc >= 0;
}

// Declared ahead because the vtable needs its address, while its body needs the complete Impl.
int on_inhibit(sd_bus_message* call, void* user, sd_bus_error* error);

// Static because sd-bus refers to the table for as long as the object is registered. Inhibit takes
// four strings and returns a file descriptor ("h"); PrepareForSleep carries one boolean.
const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Once the thread runs, bus_ and locks_ belong to it alone. Other threads go through post(), the
// atomics or the members under mutex_.
class FakeLogind::Impl {
public:
    // The object is registered before the name is requested, so whoever sees the name finds
    // Inhibit behind it. The thread starts last, when everything it uses is in place. After an
    // early return there is no thread, and ready_ stays false.
    explicit Impl(const std::string& address) {
        bus_ = connect(address);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!bus_ || wake_ < 0 ||
            sd_bus_add_object_vtable(bus_.get(), nullptr, kPath, kInterface, kManagerVtable, this) < 0 ||
            sd_bus_request_name(bus_.get(), kName, 0) < 0) {
            return;
        }
        ready_ = true;
        thread_ = std::thread([this] { run(); });
    }

    // stop_ is set before the wake-up so that the loop sees it when poll returns. The descriptors
    // are closed after the join, since the loop polls them until then. Locks still open here are
    // closed without being counted as released.
    ~Impl() {
        if (thread_.joinable()) {
            stop_ = true;
            wake();
            thread_.join();
        }
        for (int fd : locks_) {
            close(fd);
        }
        if (wake_ >= 0) {
            close(wake_);
        }
    }

    bool ready() const { return ready_; }

    // Hands the signal to the fake's thread and blocks until it has been sent, which is why the
    // work may capture `sent` by reference. Must not be called from the release probe: that runs
    // on the same thread, which would then wait for itself.
    bool prepare_for_sleep(bool starting) {
        if (!ready_) {
            return false;
        }
        std::promise<bool> sent;
        std::future<bool> result = sent.get_future();
        post([this, starting, &sent] {
            const int rc = sd_bus_emit_signal(bus_.get(), kPath, kInterface, "PrepareForSleep", "b", starting ? 1 : 0);
            sent.set_value(rc >= 0 && round_trip(bus_.get()));
        });
        return result.get();
    }

    std::vector<InhibitCall> inhibit_calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    size_t locks_held() const { return held_; }
    size_t locks_released() const { return released_; }
    void set_release_probe(std::function<void()> probe) {
        std::lock_guard guard(mutex_);
        probe_ = std::move(probe);
    }

    // On the fake's thread, from the Inhibit handler.
    int inhibit(sd_bus_message* call) {
        // These point into the message and are valid only as long as it is; the InhibitCall made
        // below copies them.
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) {
            return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "Inhibit takes four strings");
        }
        {
            std::lock_guard guard(mutex_);
            calls_.push_back({what, who, why, mode});
        }
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_FAILED, "no pipe");
        }
        // The reply carries a duplicate of the write end; the fake keeps only the read end. The
        // lock counts as held before the reply goes, so a caller that has its lock sees it held.
        locks_.push_back(ends[0]);
        ++held_;
        const int rc = sd_bus_reply_method_return(call, "h", ends[1]);
        // The holder's duplicate must be the last write end. If this one stayed open, the pipe
        // would not hang up when the holder closes its lock, and the release would go unseen.
        close(ends[1]);
        // No one got the lock, so the bookkeeping is undone. The last entry is the one just added,
        // as no other thread touches locks_.
        if (rc < 0) {
            locks_.pop_back();
            --held_;
            close(ends[0]);
            return rc;
        }
        return 1;
    }

private:
    // Queues first and wakes second, so the loop finds the work when it comes round.
    void post(std::function<void()> work) {
        {
            std::lock_guard guard(mutex_);
            work_.push_back(std::move(work));
        }
        wake();
    }
    // The eventfd adds up writes, so several wake-ups before the loop looks are cleared by one
    // read.
    void wake() {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

    void run() {
        sd_bus* bus = bus_.get();
        bool connected = true;
        while (!stop_) {
            if (connected) {
                int rc = 0;
                // Each call handles at most one step, so it is repeated until nothing is left.
                // Messages sd-bus has already read into memory would not make the socket readable
                // again, and poll would sleep on them.
                while ((rc = sd_bus_process(bus, nullptr)) > 0) {
                }
                connected = rc >= 0;  // when the bus goes, the locks are still watched
            }
            std::vector<std::function<void()>> work;
            {
                // The queue is swapped out so that the items run without the lock and post() stays
                // usable meanwhile.
                std::lock_guard guard(mutex_);
                work.swap(work_);
            }
            for (auto& item : work) {
                item();
            }
            if (!work.empty()) {
                continue;  // the work may have left something to process or send
            }
            // Without a usable bus the entry stays in the list with descriptor -1, which poll
            // ignores. That keeps the eventfd at index 1 and the locks from index 2 on.
            const int events = connected ? sd_bus_get_events(bus) : -1;
            std::vector<pollfd> fds = {{events > 0 ? sd_bus_get_fd(bus) : -1, static_cast<short>(events > 0 ? events : 0), 0},
                                       {wake_, POLLIN, 0}};
            for (int fd : locks_) {
                fds.push_back({fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                // Resets the counter; otherwise the next poll would return at once.
                uint64_t count = 0;
                (void)!read(wake_, &count, sizeof count);
            }
            // Goes through the poll list rather than locks_, because release() erases from locks_.
            // A hang-up is reported in revents without being asked for.
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    release(fds[i].fd);
                }
            }
        }
    }

    // A lock's read end became readable or hung up: every write end is closed.
    void release(int fd) {
        // The probe is copied and run without the lock, so it may itself call inhibit_calls() or
        // set_release_probe(). With a single lock out, it still sees one held and none released.
        std::function<void()> probe;
        {
            std::lock_guard guard(mutex_);
            probe = probe_;
        }
        if (probe) {
            probe();
        }
        std::erase(locks_, fd);
        close(fd);
        --held_;
        ++released_;
    }

    Bus bus_;
    // An eventfd that gets run() out of poll for posted work or for stopping.
    int wake_ = -1;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> locks_;  // the fake's thread only
    std::atomic<size_t> held_{0};
    std::atomic<size_t> released_{0};

    // Guards the three members below.
    mutable std::mutex mutex_;
    std::vector<InhibitCall> calls_;
    std::vector<std::function<void()>> work_;
    std::function<void()> probe_;
};

namespace {

// `user` is the Impl passed to sd_bus_add_object_vtable.
int on_inhibit(sd_bus_message* call, void* user, sd_bus_error*) {
    return static_cast<FakeLogind::Impl*>(user)->inhibit(call);
}

}  // namespace

FakeLogind::FakeLogind(const std::string& address) : impl_(std::make_unique<Impl>(address)) {}
FakeLogind::~FakeLogind() = default;
bool FakeLogind::ready() const { return impl_->ready(); }
bool FakeLogind::prepare_for_sleep(bool starting) { return impl_->prepare_for_sleep(starting); }
std::vector<InhibitCall> FakeLogind::inhibit_calls() const { return impl_->inhibit_calls(); }
size_t FakeLogind::locks_held() const { return impl_->locks_held(); }
size_t FakeLogind::locks_released() const { return impl_->locks_released(); }
void FakeLogind::set_release_probe(std::function<void()> probe) { impl_->set_release_probe(std::move(probe)); }

// The signal carries this connection's own unique name as its sender. True means that the bus
// daemon took it, not that anyone acted on it. The round trip comes before the connection closes
// at the end of the function.
bool emit_prepare_for_sleep_as_other_sender(const std::string& address, bool starting) {
    Bus bus = connect(address);
    return bus && sd_bus_emit_signal(bus.get(), kPath, kInterface, "PrepareForSleep", "b", starting ? 1 : 0) >= 0 &&
           round_trip(bus.get());
}

}  // namespace irvos::testing
