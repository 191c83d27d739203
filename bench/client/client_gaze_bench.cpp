// Gaze from a tracker to an application's callback: the tracker-emulator program, a process of
// its own, streams gaze at 1,200 Hz over its tracker socket; this process runs the client's
// drive loop (wait, process) on one thread with a gaze-point subscription. Figures: the latency
// from the emulator's send to the callback (p50, p99, max, microseconds) and the client's CPU
// time per second of streaming (percent of one core, the drive thread's own).
//
// The emulator stamps each gaze row with CLOCK_MONOTONIC when it builds it (clock offset 0), so
// the send time is the row's tracker time stamp: the gaze point's system time stamp minus the
// device's clock offset.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "src/api/irvos.h"
#include "src/api/tests/emulator_process.h"
#include "src/core/device.h"
#include "src/core/monotonic_clock.h"

namespace {

using irvos::core::monotonic_us;

constexpr int64_t kWarmUpUs = 1'000'000;
constexpr int64_t kMeasureUs = 10'000'000;

struct Latencies {
    irvos_device_t* device = nullptr;
    bool measuring = false;
    std::vector<int64_t> samples_us;
};

// Runs on the drive thread inside the delivery, which holds the buffer lock that guards the
// clock offset.
void on_gaze_point(const irvos_gaze_point_t* point, void* user_data) {
    auto* latencies = static_cast<Latencies*>(user_data);
    if (!latencies->measuring) return;
    const int64_t sent_us = point->time_us - latencies->device->clock_offset_us;
    latencies->samples_us.push_back(monotonic_us() - sent_us);
}

int64_t thread_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// Drives the device until `duration_us` passed.
void drive(irvos_device_t* device, int64_t duration_us) {
    const int64_t end = monotonic_us() + duration_us;
    while (monotonic_us() < end) {
        irvos_wait_for_callbacks(nullptr, 1, &device);
        irvos_device_process_callbacks(device);
    }
}

int64_t percentile(std::vector<int64_t> sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void BM_GazeToCallbackAt1200Hz(benchmark::State& state) {
    irvos::testing::TempRunDir run_dir;
    irvos::testing::EmulatorProcess emulator(
        TRACKER_EMULATOR_PROGRAM,
        {"--serial", "MRV40-000000001", "--run-dir", run_dir.path().string(), "--rate", "1200"});
    if (!emulator.ready()) {
        state.SkipWithError("the tracker-emulator program did not start");
        return;
    }
    irvos_api_t* api = nullptr;
    irvos_device_t* device = nullptr;
    if (irvos_api_create(&api, nullptr, nullptr) != IRVOS_ERROR_NO_ERROR ||
        irvos_device_create(api, "irvos-itp://IRVOS-MRV40-000000001", &device) != IRVOS_ERROR_NO_ERROR) {
        state.SkipWithError("no device");
        if (api != nullptr) irvos_api_destroy(api);
        return;
    }
    Latencies latencies{device, false, {}};
    latencies.samples_us.reserve(static_cast<size_t>(kMeasureUs / 1'000 * 2));
    irvos_gaze_point_subscribe(device, on_gaze_point, &latencies);

    double cpu_percent = 0;
    for (auto _ : state) {
        drive(device, kWarmUpUs);
        latencies.measuring = true;
        const int64_t cpu_before = thread_cpu_us();
        const int64_t wall_before = monotonic_us();
        drive(device, kMeasureUs);
        cpu_percent = 100.0 * static_cast<double>(thread_cpu_us() - cpu_before) /
                      static_cast<double>(monotonic_us() - wall_before);
        latencies.measuring = false;
    }
    std::vector<int64_t> sorted = latencies.samples_us;
    std::sort(sorted.begin(), sorted.end());
    state.counters["samples"] = static_cast<double>(sorted.size());
    state.counters["p50_us"] = static_cast<double>(percentile(sorted, 0.50));
    state.counters["p99_us"] = static_cast<double>(percentile(sorted, 0.99));
    state.counters["max_us"] = static_cast<double>(sorted.empty() ? 0 : sorted.back());
    state.counters["cpu_percent"] = cpu_percent;

    irvos_device_destroy(device);
    irvos_api_destroy(api);
}
BENCHMARK(BM_GazeToCallbackAt1200Hz)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
