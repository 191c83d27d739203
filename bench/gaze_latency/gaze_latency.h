// Gaze from a tracker to an application's gaze-point callback, as the benchmarks measure it:
// the client runtime opens a device and this thread runs the application's drive loop (wait,
// then process). The tracker must be the tracker emulator with clock offset 0, in any process:
// it stamps each gaze row with CLOCK_MONOTONIC when it builds it, so the send time is the row's
// tracker time stamp (the gaze point's system time stamp minus the device's clock offset) and
// the latency is CLOCK_MONOTONIC at the callback minus that.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

struct irvos_api_t;
struct irvos_device_t;

namespace irvos::bench {

// The bytes of one gaze packet of the tracker emulator as the client receives it: the message
// size of the raw hop the gaze figures are read against.
inline constexpr size_t kGazePacketBytes = 756;

// Latencies of several measured periods, and the drive thread's CPU time over their wall time.
struct GazeLatencySamples {
    std::vector<int64_t> latencies_us;
    int64_t cpu_us = 0;
    int64_t cpu_system_us = 0;  // the part of cpu_us spent in the kernel
    int64_t wall_us = 0;
};

struct GazeLatencyFigures {
    size_t samples = 0;
    int64_t p50_us = 0;
    int64_t p99_us = 0;
    int64_t max_us = 0;
    double cpu_percent = 0;         // of one core, the drive thread's own
    double cpu_system_percent = 0;  // the part of cpu_percent spent in the kernel
};

// Opens `url`, subscribes to the gaze point, drives `warm_up_us` unmeasured and then
// `measure_us` measured, adding to `samples`; closes the device. False with `error` set when
// the device cannot be opened or subscribed.
bool record_gaze_latency(const std::string& url, int64_t warm_up_us, int64_t measure_us, GazeLatencySamples* samples,
                         std::string* error);

// A device kept open across many short measured periods: each period subscribes to the gaze
// point, drives `warm_up_us` unmeasured and `measure_us` measured, and unsubscribes, so that
// periods of several paths can alternate quickly without connecting anew each time.
class GazeStream {
public:
    GazeStream() = default;
    GazeStream(const GazeStream&) = delete;
    GazeStream& operator=(const GazeStream&) = delete;
    ~GazeStream();

    // False with `error` set when the device cannot be opened.
    bool open(const std::string& url, std::string* error);
    // False with `error` set when the subscription fails.
    bool record(int64_t warm_up_us, int64_t measure_us, GazeLatencySamples* samples, std::string* error);

private:
    std::string url_;
    ::irvos_api_t* api_ = nullptr;
    ::irvos_device_t* device_ = nullptr;
};

GazeLatencyFigures figures_of(const GazeLatencySamples& samples);

// Adds `from`'s latencies and times to `to`.
void append(const GazeLatencySamples& from, GazeLatencySamples* to);

// The anchor every latency figure is read against: one raw hop over a Unix stream socket pair
// between this thread and a child process, `message_bytes` a message, paced at `rate_hz` for
// `duration_us` so that the receiving side sleeps between messages as the drive loop does. Each
// message carries its CLOCK_MONOTONIC send time; the child (blocked in recv) records the one-way
// latency and answers at once with a stamped message, whose latency this thread records
// likewise. Adds both to `samples`, and the child's CPU time (a receive and a send per period:
// the least a process woken per message spends) over the wall time. False with `error` set
// when the pair or the child cannot be made or the child goes away.
bool record_raw_hop(size_t message_bytes, int rate_hz, int64_t duration_us, GazeLatencySamples* samples,
                    std::string* error);

// The figures as the benchmark's counters, each name after `prefix`: samples, p50_us,
// p99_us, max_us, and where measured cpu_percent and cpu_system_percent.
void report(benchmark::State& state, const GazeLatencyFigures& figures, const std::string& prefix = "");

// `figure`'s latencies over the raw hop's, as counters `prefix`p50_ratio and `prefix`p99_ratio.
void report_ratios(benchmark::State& state, const GazeLatencyFigures& figure, const GazeLatencyFigures& raw_hop,
                   const std::string& prefix = "");

}  // namespace irvos::bench
