// How well the research layer maps tracker time onto the system clock: the tracker emulator, in
// this process, on a loopback address with its clock 1.5 s off the host's and running 50 ppm fast;
// the research library subscribes to its gaze and maps every sample's device time stamp with its
// clock model. For each sample the true system time of its device time stamp comes from the
// emulator's clock read on both sides of the system clock at the callback. Figures: the mapped-time error
// (p50, p99, max of its absolute value, microseconds) over the run, beside the anchor: half the
// median round trip of the raw time-synchronisation call, the uncertainty of any one package.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/qalvo.h"
#include "src/api/irvos.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace {

constexpr const char* kAddress = "127.139.0.2";
constexpr int64_t kOffsetUs = 1'500'000;
constexpr double kDriftPpm = 50.0;
constexpr int64_t kWarmUpSeconds = 1;

int64_t seconds_to_measure() {
    const char* text = getenv("IRVOS_BENCH_SECONDS");
    return text != nullptr && atoi(text) > 0 ? atoi(text) : 60;
}

struct Errors {
    std::mutex mutex;
    const irvos::testing::TrackerEmulator* emulator = nullptr;
    bool recording = false;
    std::vector<double> absolute_us;
    size_t unmeasured = 0;
};
Errors errors;

// Reads of the two clocks further apart than this (the thread was preempted between them) say
// nothing about the mapping: such samples are left out and counted.
constexpr int64_t kLargestReadGapUs = 20;

void on_gaze(QalvoGazeData* sample, void*) {
    int64_t system_now = 0;
    const int64_t device_before = errors.emulator->clock().now_us();
    if (qalvo_get_system_time_stamp(&system_now) != QALVO_STATUS_OK) {
        return;
    }
    const int64_t device_now = errors.emulator->clock().now_us();
    if (device_now - device_before > kLargestReadGapUs) {
        const std::lock_guard lock(errors.mutex);
        errors.unmeasured += errors.recording ? 1 : 0;
        return;
    }
    // The tracker clock runs (1 + drift) times the host's: its elapsed time back to host time.
    const double since_us = static_cast<double>(device_now - sample->device_time_stamp) / (1.0 + kDriftPpm / 1e6);
    const double truth = static_cast<double>(system_now) - since_us;
    const std::lock_guard lock(errors.mutex);
    if (errors.recording) {
        errors.absolute_us.push_back(std::fabs(static_cast<double>(sample->system_time_stamp) - truth));
    }
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// Half the median round trip of 200 raw time-synchronisation calls on a device of its own.
double anchor_us(const std::string& url) {
    irvos_api_t* api = nullptr;
    irvos_device_t* device = nullptr;
    if (irvos_api_create(&api, nullptr, nullptr) != IRVOS_ERROR_NO_ERROR) {
        return 0.0;
    }
    std::vector<double> halves;
    if (irvos_device_create(api, url.c_str(), &device) == IRVOS_ERROR_NO_ERROR) {
        for (int i = 0; i < 200; ++i) {
            irvos_timesync_data_t data{};
            if (irvos_timesync(device, &data) == IRVOS_ERROR_NO_ERROR) {
                halves.push_back(static_cast<double>(data.system_response_timestamp_us - data.system_request_timestamp_us) /
                                 2.0);
            }
        }
        irvos_device_destroy(device);
    }
    irvos_api_destroy(api);
    return percentile(halves, 0.5);
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

void BM_MappedTimeErrorAt50PpmDrift(benchmark::State& state) {
    irvos::testing::TrackerEmulatorConfig config;
    config.serial = "MRV40-000000450";
    config.unix_socket = false;
    config.tcp_address = kAddress;
    config.clock_offset_us = kOffsetUs;
    config.clock_drift_ppm = kDriftPpm;
    irvos::testing::TrackerEmulator emulator(config);
    std::string error;
    if (!emulator.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    errors.emulator = &emulator;
    const std::string url = std::string("iet-tcp://") + kAddress;
    double p50 = 0.0;
    double p99 = 0.0;
    double max = 0.0;
    size_t count = 0;
    size_t unmeasured = 0;
    for (auto _ : state) {
        qalvo_initialize();
        IrvosResearchEyeTracker tracker = nullptr;
        if (qalvo_get_eyetracker(url.c_str(), &tracker) != QALVO_STATUS_OK ||
            qalvo_subscribe_to_gaze_data(tracker, on_gaze, nullptr) != QALVO_STATUS_OK) {
            qalvo_terminate();
            state.SkipWithError("the tracker could not be subscribed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
        {
            const std::lock_guard lock(errors.mutex);
            errors.recording = true;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds_to_measure()));
        {
            const std::lock_guard lock(errors.mutex);
            errors.recording = false;
            p50 = percentile(errors.absolute_us, 0.5);
            p99 = percentile(errors.absolute_us, 0.99);
            max = percentile(errors.absolute_us, 1.0);
            count = errors.absolute_us.size();
            unmeasured = errors.unmeasured;
        }
        qalvo_terminate();
    }
    const double anchor = anchor_us(url);
    state.counters["error_p50_us"] = p50;
    state.counters["error_p99_us"] = p99;
    state.counters["error_max_us"] = max;
    state.counters["anchor_half_round_trip_us"] = anchor;
    state.counters["p50_per_anchor"] = anchor > 0.0 ? p50 / anchor : 0.0;
    state.counters["samples"] = static_cast<double>(count);
    state.counters["unmeasured"] = static_cast<double>(unmeasured);
    std::printf("mapped-time error over %lld s, %zu samples (%zu left out: clock reads preempted): p50 %.1f us, p99 %.1f us, max %.1f us (goal < 50 us); "
                "anchor (half a raw time-sync round trip, median) %.1f us; p50/anchor %.2f; load average %s\n",
                static_cast<long long>(seconds_to_measure()), count, unmeasured, p50, p99, max, anchor,
                anchor > 0.0 ? p50 / anchor : 0.0, load_average().c_str());
    errors.emulator = nullptr;
}
BENCHMARK(BM_MappedTimeErrorAt50PpmDrift)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
