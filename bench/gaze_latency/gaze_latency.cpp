/*
 * Measures how long gaze points take to reach a callback, and how long a bare message takes
 * between two processes, as latencies in microseconds with CPU and wall time beside them. Both
 * measurements add to the same kind of sample set, so several periods can be gathered before
 * figures_of sorts them into percentiles. The gaze path opens a device, subscribes, drives it
 * through a warm-up and then a measured period, and unsubscribes. The raw path forks a child that
 * answers stamped messages at a fixed pace. The last functions turn the figures into benchmark
 * counters and into ratios of one path to the other.
 */
#include "bench/gaze_latency/gaze_latency.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/api/irvos.h"
#include "src/core/device.h"
#include "src/core/monotonic_clock.h"

namespace irvos::bench {
namespace {

using irvos::core::monotonic_us;

// Handed to the callback as user_data, so it has to outlive the subscription, and so does the
// vector it points to.
struct Recording {
    irvos_device_t* device = nullptr;
    bool measuring = false;
    std::vector<int64_t>* latencies_us = nullptr;
};

// Runs on the drive thread inside the delivery, which holds the buffer lock that guards the
// clock offset.
void on_gaze_point(const irvos_gaze_point_t* point, void* user_data) {
    auto* recording = static_cast<Recording*>(user_data);
    // Points that arrive during the warm-up are dropped here, while delivery itself runs as it
    // does when measured.
    if (!recording->measuring) return;
    const int64_t sent_us = point->time_us - recording->device->clock_offset_us;
    recording->latencies_us->push_back(monotonic_us() - sent_us);
}

struct ThreadCpu {
    int64_t total_us = 0;
    int64_t system_us = 0;
};

// RUSAGE_THREAD covers the calling thread alone, so this must be called on the thread whose cost
// is wanted. The difference of two calls gives the cost of the work between them.
ThreadCpu thread_cpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const int64_t user = usage.ru_utime.tv_sec * 1'000'000 + usage.ru_utime.tv_usec;
    const int64_t system = usage.ru_stime.tv_sec * 1'000'000 + usage.ru_stime.tv_usec;
    return {user + system, system};
}

// Drives the device until `duration_us` passed.
void drive(irvos_device_t* device, int64_t duration_us) {
    const int64_t end = monotonic_us() + duration_us;
    // The deadline is checked between rounds, so the last wait can run past it. Callers that need
    // the true length read the clock themselves.
    while (monotonic_us() < end) {
        irvos_wait_for_callbacks(nullptr, 1, &device);
        irvos_device_process_callbacks(device);
    }
}

int64_t percentile(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// Sends one message of `bytes` bytes stamped with the send time; false when the peer is gone.
bool send_stamped(int fd, std::vector<uint8_t>& message) {
    // The stamp takes the first 8 bytes, so the message must be at least that long; the bytes
    // after it go out as the caller left them. It is read once before the loop, so time spent on
    // partial sends counts as latency.
    const int64_t now = monotonic_us();
    std::memcpy(message.data(), &now, sizeof now);
    size_t done = 0;
    while (done < message.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t sent = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Receives one whole message and returns its one-way latency; -1 when the peer is gone.
int64_t receive_stamped(int fd, std::vector<uint8_t>& message) {
    size_t done = 0;
    // A stream socket keeps no message boundaries, so both sides must use buffers of equal size to
    // stay in step.
    while (done < message.size()) {
        const ssize_t got = ::recv(fd, message.data() + done, message.size() - done, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the stream: the other side closed its end.
        if (got <= 0) return -1;
        done += static_cast<size_t>(got);
    }
    int64_t sent = 0;
    std::memcpy(&sent, message.data(), sizeof sent);
    return monotonic_us() - sent;
}

void sleep_until_us(int64_t at_us) {
    // For example, 2,500,123 us becomes 2 s and 500,123,000 ns.
    const timespec until{static_cast<time_t>(at_us / 1'000'000), static_cast<long>(at_us % 1'000'000) * 1'000};
    // The target is absolute, so a sleep resumed after a signal still ends at the same moment.
    // clock_nanosleep returns the error number rather than setting errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

bool record_raw_hop(size_t message_bytes, int rate_hz, int64_t duration_us, GazeLatencySamples* samples,
                    std::string* error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return false;
    }
    // Room for the send time and the latency the answering side measured.
    std::vector<uint8_t> message(std::max(message_bytes, 2 * sizeof(int64_t)), 0);
    // The answering side is a process of its own, as the tracker is: it records the latency of
    // each message it receives into the answer, which it sends at once. It only makes system
    // calls on memory allocated before the fork.
    const pid_t answerer = ::fork();
    if (answerer < 0) {
        *error = std::string("cannot start the answering process: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    // Each process closes the end it does not use. Otherwise its own copy would keep the
    // connection open, and it would block in recv instead of seeing the other side go away.
    if (answerer == 0) {
        ::close(pair[0]);
        for (;;) {
            const int64_t latency = receive_stamped(pair[1], message);
            // _exit skips the exit handlers and the stdio buffers copied from the parent, which
            // must not run or be flushed twice.
            if (latency < 0) ::_exit(0);
            // Bytes 8 to 15 carry the latency back; send_stamped then writes the answer's own send
            // time over bytes 0 to 7.
            std::memcpy(message.data() + sizeof(int64_t), &latency, sizeof latency);
            if (!send_stamped(pair[1], message)) ::_exit(0);
        }
    }
    ::close(pair[1]);
    const int64_t period_us = 1'000'000 / std::max(rate_hz, 1);
    const int64_t start = monotonic_us();
    int64_t next = start;
    bool answered = true;
    // Send times lie on a fixed grid from the start, so one late round does not shift the later
    // ones. At 60 Hz the period is 16,666 us, and a duration of 1,000,000 us gives 61 rounds (the
    // last at 999,960) and 122 latencies.
    while (answered && next - start < duration_us) {
        sleep_until_us(next);
        const int64_t latency = send_stamped(pair[0], message) ? receive_stamped(pair[0], message) : -1;
        answered = latency >= 0;
        if (answered) {
            int64_t there = 0;
            std::memcpy(&there, message.data() + sizeof(int64_t), sizeof there);
            samples->latencies_us.push_back(there);
            samples->latencies_us.push_back(latency);
        }
        next += period_us;
    }
    const int64_t wall = monotonic_us() - start;
    ::close(pair[0]);
    int status = 0;
    rusage usage{};
    // Closing the socket above ends the child's loop; without it this wait would not return. wait4
    // reports the usage of this one child, and it also reaps a child that went away early.
    while (::wait4(answerer, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // The answering process's CPU: what receiving and sending one message per period costs at
    // the least, to read the drive thread's CPU against.
    samples->cpu_us += usage.ru_utime.tv_sec * 1'000'000 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1'000'000 +
                       usage.ru_stime.tv_usec;
    samples->cpu_system_us += usage.ru_stime.tv_sec * 1'000'000 + usage.ru_stime.tv_usec;
    samples->wall_us += wall;
    if (!answered) *error = "the answering process of the raw hop went away";
    return answered;
}

namespace {

// Subscribes `device` to the gaze point, drives it unmeasured and then measured, and ends the
// subscription; the same for a device opened for one period and one kept open.
bool record_subscribed(irvos_device_t* device, const std::string& url, int64_t warm_up_us, int64_t measure_us,
                       GazeLatencySamples* samples, std::string* error) {
    // Room for 2,000 points per second of measuring, so that up to that rate the callback does not
    // reallocate while it is being timed.
    samples->latencies_us.reserve(samples->latencies_us.size() + static_cast<size_t>(measure_us / 1'000 * 2));
    Recording recording{device, false, &samples->latencies_us};
    const irvos_error_t result = irvos_gaze_point_subscribe(device, on_gaze_point, &recording);
    if (result != IRVOS_ERROR_NO_ERROR) {
        *error = "cannot subscribe to the gaze point of " + url + ": " + irvos_error_message(result);
        return false;
    }
    drive(device, warm_up_us);
    // A plain bool is enough, because the callback runs on this same thread inside drive.
    recording.measuring = true;
    const ThreadCpu cpu_before = thread_cpu();
    const int64_t wall_before = monotonic_us();
    drive(device, measure_us);
    const ThreadCpu cpu_after = thread_cpu();
    samples->cpu_us += cpu_after.total_us - cpu_before.total_us;
    samples->cpu_system_us += cpu_after.system_us - cpu_before.system_us;
    // The measured wall time is used rather than measure_us, since drive can overrun.
    samples->wall_us += monotonic_us() - wall_before;
    recording.measuring = false;
    (void)irvos_gaze_point_unsubscribe(device);
    return true;
}

// Expects *api to be null on entry, because the failure path uses it to tell whether there is an
// api to destroy. On failure *api is null again.
bool open_device(const std::string& url, irvos_api_t** api, irvos_device_t** device, std::string* error) {
    irvos_error_t result = irvos_api_create(api, nullptr, nullptr);
    if (result == IRVOS_ERROR_NO_ERROR) result = irvos_device_create(*api, url.c_str(), device);
    if (result != IRVOS_ERROR_NO_ERROR) {
        *error = "cannot open " + url + ": " + irvos_error_message(result);
        if (*api != nullptr) irvos_api_destroy(*api);
        *api = nullptr;
        return false;
    }
    return true;
}

}  // namespace

bool record_gaze_latency(const std::string& url, int64_t warm_up_us, int64_t measure_us, GazeLatencySamples* samples,
                         std::string* error) {
    irvos_api_t* api = nullptr;
    irvos_device_t* device = nullptr;
    if (!open_device(url, &api, &device, error)) {
        return false;
    }
    const bool recorded = record_subscribed(device, url, warm_up_us, measure_us, samples, error);
    // The device goes before the api it was created from, whether or not the recording succeeded.
    irvos_device_destroy(device);
    irvos_api_destroy(api);
    return recorded;
}

GazeStream::~GazeStream() {
    if (device_ != nullptr) irvos_device_destroy(device_);
    if (api_ != nullptr) irvos_api_destroy(api_);
}

bool GazeStream::open(const std::string& url, std::string* error) {
    // Kept even when opening fails, so that record can name the device in its error.
    url_ = url;
    return open_device(url, &api_, &device_, error);
}

bool GazeStream::record(int64_t warm_up_us, int64_t measure_us, GazeLatencySamples* samples, std::string* error) {
    if (device_ == nullptr) {
        *error = "the device of " + url_ + " is not open";
        return false;
    }
    return record_subscribed(device_, url_, warm_up_us, measure_us, samples, error);
}

GazeLatencyFigures figures_of(const GazeLatencySamples& samples) {
    // Sorts a copy, so the samples stay in arrival order and can still be appended to.
    std::vector<int64_t> sorted = samples.latencies_us;
    std::sort(sorted.begin(), sorted.end());
    GazeLatencyFigures figures;
    figures.samples = sorted.size();
    // The rank is cut down to a whole index: with 200 samples, p50 takes index 99 (from 99.5) and
    // p99 index 197 (from 197.01).
    figures.p50_us = percentile(sorted, 0.50);
    figures.p99_us = percentile(sorted, 0.99);
    figures.max_us = sorted.empty() ? 0 : sorted.back();
    // For example, 25,000 us of CPU over 1,000,000 us of wall time is 2.5 percent; without wall
    // time the result is 0.
    const auto percent = [&](int64_t cpu_us) {
        return samples.wall_us > 0 ? 100.0 * static_cast<double>(cpu_us) / static_cast<double>(samples.wall_us) : 0;
    };
    figures.cpu_percent = percent(samples.cpu_us);
    figures.cpu_system_percent = percent(samples.cpu_system_us);
    return figures;
}

// Merging raw samples keeps the percentiles exact, which merging finished figures could not, and
// summed times weight each period by its length. The two arguments must be different objects, as a
// vector cannot insert its own range.
void append(const GazeLatencySamples& from, GazeLatencySamples* to) {
    to->latencies_us.insert(to->latencies_us.end(), from.latencies_us.begin(), from.latencies_us.end());
    to->cpu_us += from.cpu_us;
    to->cpu_system_us += from.cpu_system_us;
    to->wall_us += from.wall_us;
}

void report(benchmark::State& state, const GazeLatencyFigures& figures, const std::string& prefix) {
    state.counters[prefix + "samples"] = static_cast<double>(figures.samples);
    state.counters[prefix + "p50_us"] = static_cast<double>(figures.p50_us);
    state.counters[prefix + "p99_us"] = static_cast<double>(figures.p99_us);
    state.counters[prefix + "max_us"] = static_cast<double>(figures.max_us);
    // A zero share counts as not measured, and both CPU counters are then left out.
    if (figures.cpu_percent > 0) {
        state.counters[prefix + "cpu_percent"] = figures.cpu_percent;
        state.counters[prefix + "cpu_system_percent"] = figures.cpu_system_percent;
    }
}

void report_ratios(benchmark::State& state, const GazeLatencyFigures& figure, const GazeLatencyFigures& raw_hop,
                   const std::string& prefix) {
    // An anchor of 0, as an empty raw hop gives, yields 0 instead of a division by zero; 90 us
    // over 30 us yields 3.
    const auto ratio = [](int64_t value, int64_t anchor) {
        return anchor > 0 ? static_cast<double>(value) / static_cast<double>(anchor) : 0.0;
    };
    state.counters[prefix + "p50_ratio"] = ratio(figure.p50_us, raw_hop.p50_us);
    state.counters[prefix + "p99_ratio"] = ratio(figure.p99_us, raw_hop.p99_us);
}

}  // namespace irvos::bench
