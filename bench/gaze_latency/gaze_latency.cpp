#include "bench/gaze_latency/gaze_latency.h"

#include <sys/resource.h>

#include <algorithm>

#include "src/api/irvos.h"
#include "src/core/device.h"
#include "src/core/monotonic_clock.h"

namespace irvos::bench {
namespace {

using irvos::core::monotonic_us;

struct Recording {
    irvos_device_t* device = nullptr;
    bool measuring = false;
    std::vector<int64_t>* latencies_us = nullptr;
};

// Runs on the drive thread inside the delivery, which holds the buffer lock that guards the
// clock offset.
void on_gaze_point(const irvos_gaze_point_t* point, void* user_data) {
    auto* recording = static_cast<Recording*>(user_data);
    if (!recording->measuring) return;
    const int64_t sent_us = point->time_us - recording->device->clock_offset_us;
    recording->latencies_us->push_back(monotonic_us() - sent_us);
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

int64_t percentile(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

bool record_gaze_latency(const std::string& url, int64_t warm_up_us, int64_t measure_us, GazeLatencySamples* samples,
                         std::string* error) {
    irvos_api_t* api = nullptr;
    irvos_device_t* device = nullptr;
    irvos_error_t result = irvos_api_create(&api, nullptr, nullptr);
    if (result == IRVOS_ERROR_NO_ERROR) result = irvos_device_create(api, url.c_str(), &device);
    if (result != IRVOS_ERROR_NO_ERROR) {
        *error = "cannot open " + url + ": " + irvos_error_message(result);
        if (api != nullptr) irvos_api_destroy(api);
        return false;
    }
    samples->latencies_us.reserve(samples->latencies_us.size() + static_cast<size_t>(measure_us / 1'000 * 2));
    Recording recording{device, false, &samples->latencies_us};
    result = irvos_gaze_point_subscribe(device, on_gaze_point, &recording);
    if (result == IRVOS_ERROR_NO_ERROR) {
        drive(device, warm_up_us);
        recording.measuring = true;
        const int64_t cpu_before = thread_cpu_us();
        const int64_t wall_before = monotonic_us();
        drive(device, measure_us);
        samples->cpu_us += thread_cpu_us() - cpu_before;
        samples->wall_us += monotonic_us() - wall_before;
    } else {
        *error = "cannot subscribe to the gaze point of " + url + ": " + irvos_error_message(result);
    }
    irvos_device_destroy(device);
    irvos_api_destroy(api);
    return result == IRVOS_ERROR_NO_ERROR;
}

GazeLatencyFigures figures_of(const GazeLatencySamples& samples) {
    std::vector<int64_t> sorted = samples.latencies_us;
    std::sort(sorted.begin(), sorted.end());
    GazeLatencyFigures figures;
    figures.samples = sorted.size();
    figures.p50_us = percentile(sorted, 0.50);
    figures.p99_us = percentile(sorted, 0.99);
    figures.max_us = sorted.empty() ? 0 : sorted.back();
    figures.cpu_percent =
        samples.wall_us > 0 ? 100.0 * static_cast<double>(samples.cpu_us) / static_cast<double>(samples.wall_us) : 0;
    return figures;
}

void report(benchmark::State& state, const GazeLatencyFigures& figures, const std::string& prefix) {
    state.counters[prefix + "samples"] = static_cast<double>(figures.samples);
    state.counters[prefix + "p50_us"] = static_cast<double>(figures.p50_us);
    state.counters[prefix + "p99_us"] = static_cast<double>(figures.p99_us);
    state.counters[prefix + "max_us"] = static_cast<double>(figures.max_us);
    state.counters[prefix + "cpu_percent"] = figures.cpu_percent;
}

}  // namespace irvos::bench
