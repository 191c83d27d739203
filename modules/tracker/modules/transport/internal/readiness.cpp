// Monotonic waits, sleeps and wake-up pipes.
#include "modules/tracker/modules/transport/internal/readiness.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace irvos::transport {
namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

// Splits microseconds into whole seconds and nanoseconds: 1'500'000 gives 1 s and 500'000'000 ns.
// The remainder keeps tv_nsec below one billion, which ppoll and clock_nanosleep require.
timespec to_timespec(uint64_t us) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(us / 1'000'000);
    ts.tv_nsec = static_cast<long>((us % 1'000'000) * 1000);
    return ts;
}

}  // namespace

// The cut to kLongestWaitUs comes before the addition, so a huge timeout cannot overflow the
// clock's signed count.
Deadline::Deadline(uint64_t timeout_us)
    : at_(steady_clock::now() + microseconds(std::min(timeout_us, kLongestWaitUs))) {}

uint64_t Deadline::remaining_us() const {
    // The difference turns negative once the deadline has passed; it must become 0 before the
    // cast, or it would wrap to an enormous wait.
    const auto left = std::chrono::duration_cast<microseconds>(at_ - steady_clock::now()).count();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

int poll_for(pollfd* fds, size_t count, uint64_t timeout_us) {
    const Deadline deadline(timeout_us);
    for (;;) {
        // Computed anew on every pass from the fixed deadline, so repeated signals cannot stretch
        // the wait. With 0 left, ppoll still looks at the descriptors once.
        const timespec left = to_timespec(deadline.remaining_us());
        const int ready = ::ppoll(fds, static_cast<nfds_t>(count), &left, nullptr);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}

int wait_for_descriptor(int fd, short events, uint64_t timeout_us, short* revents) {
    pollfd entry{fd, events, 0};
    const int ready = poll_for(&entry, 1, timeout_us);
    if (revents != nullptr) {
        *revents = ready > 0 ? entry.revents : 0;
    }
    return ready;
}

void sleep_us(uint64_t duration_us) {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const timespec span = to_timespec(std::min(duration_us, kLongestWaitUs));
    until.tv_sec += span.tv_sec;
    until.tv_nsec += span.tv_nsec;
    // Both parts are below one billion, so a single carry is enough: 0.7 s + 0.6 s becomes 1 s and
    // 300'000'000 ns.
    if (until.tv_nsec >= 1'000'000'000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000;
    }
    // The wake-up time is absolute, so restarting with the same value adds no delay.
    // clock_nanosleep returns its error instead of setting errno.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void PollSet::add(int fd) {
    // A closed descriptor (-1) takes no entry, so indexes follow the descriptors actually added,
    // not the calls.
    if (fd < 0) {
        return;
    }
    const pollfd entry{fd, POLLIN, 0};
    if (spilled_.empty() && size_ < kInline) {
        inline_[size_++] = entry;
        return;
    }
    // The 49th descriptor moves the 48 inline entries to the heap first, because poll needs one
    // contiguous array and data() switches to spilled_ once it is non-empty.
    if (spilled_.empty()) {
        spilled_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
    }
    spilled_.push_back(entry);
    ++size_;
}

bool open_wakeup_pipe(std::atomic<int>& read_end, std::atomic<int>& write_end) {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    read_end = ends[0];
    write_end = ends[1];
    return true;
}

bool drain_pipe(int fd, size_t limit) {
    char scratch[128];
    const size_t wanted = std::min(limit, sizeof scratch);
    for (;;) {
        if (::read(fd, scratch, wanted) >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
}

bool raise_wakeup(int read_end, int write_end, size_t drain_limit) {
    // Draining first makes room for the new byte and merges earlier wake-ups into it.
    if (!drain_pipe(read_end, drain_limit)) {
        return false;
    }
    const uint8_t wake = 1;
    for (;;) {
        const ssize_t written = ::write(write_end, &wake, 1);
        if (written == 1) {
            return true;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A full pipe already holds a wake-up.
        return written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void close_descriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void close_descriptor(std::atomic<int>& fd) {
    // The exchange hands the old value to one caller only, so two threads closing at once cannot
    // close the same descriptor twice.
    const int old = fd.exchange(-1);
    if (old >= 0) {
        ::close(old);
    }
}

}  // namespace irvos::transport
