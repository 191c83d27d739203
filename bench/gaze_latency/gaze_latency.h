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

namespace irvos::bench {

// Latencies of several measured periods, and the drive thread's CPU time over their wall time.
struct GazeLatencySamples {
    std::vector<int64_t> latencies_us;
    int64_t cpu_us = 0;
    int64_t wall_us = 0;
};

struct GazeLatencyFigures {
    size_t samples = 0;
    int64_t p50_us = 0;
    int64_t p99_us = 0;
    int64_t max_us = 0;
    double cpu_percent = 0;  // of one core, the drive thread's own
};

// Opens `url`, subscribes to the gaze point, drives `warm_up_us` unmeasured and then
// `measure_us` measured, adding to `samples`; closes the device. False with `error` set when
// the device cannot be opened or subscribed.
bool record_gaze_latency(const std::string& url, int64_t warm_up_us, int64_t measure_us, GazeLatencySamples* samples,
                         std::string* error);

GazeLatencyFigures figures_of(const GazeLatencySamples& samples);

// The figures as the benchmark's counters, each name after `prefix`: samples, p50_us,
// p99_us, max_us, cpu_percent.
void report(benchmark::State& state, const GazeLatencyFigures& figures, const std::string& prefix = "");

}  // namespace irvos::bench
