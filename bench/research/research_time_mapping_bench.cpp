// How well the research layer maps tracker time onto the system clock: the tracker emulator, in
// this process, on a loopback address with its clock set 1.5 s off the host's and running 50 ppm
// fast (TrackerEmulator::set_clock); the research library subscribes to its gaze and maps every
// sample's device time stamp with its clock model. For each sample the true system time of its
// device time stamp comes from the emulator's clock read on both sides of the system clock at the
// callback. Run twice: on its own, and beside a competing CPU load (one spinning thread per core).
//
// Figures per run: the mapped-time error (p50, p99, max of its absolute value, microseconds), and
// beside it the round trips of the same run: the raw time-synchronisation call measured on a device
// of its own every 20 ms (p50, p99; the physical anchor), and the best round trip of the library's
// current package window, which under load the error should never pass (counted where it does).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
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
constexpr int64_t kWarmUpSeconds = 2;
constexpr size_t kWindow = 10;  // the library's package ring ("num_packages")

int64_t seconds_to_measure() {
    const char* text = getenv("IRVOS_BENCH_SECONDS");
    return text != nullptr && atoi(text) > 0 ? atoi(text) : 60;
}

struct Run {
    std::mutex mutex;
    const irvos::testing::TrackerEmulator* emulator = nullptr;
    bool recording = false;
    std::vector<double> errors_us;
    size_t unmeasured = 0;
    // The round trips of the library's last packages, and the samples whose error passed the best.
    std::deque<int64_t> window_us;
    size_t over_window_best = 0;
    std::vector<double> window_best_us;  // at each measured sample
};
Run run;

// Reads of the two clocks further apart than this (the thread was preempted between them) say
// nothing about the mapping: such samples are left out and counted.
constexpr int64_t kLargestReadGapUs = 20;

void on_gaze(QalvoGazeData* sample, void*) {
    int64_t system_now = 0;
    const int64_t device_before = run.emulator->clock().now_us();
    if (qalvo_get_system_time_stamp(&system_now) != QALVO_STATUS_OK) {
        return;
    }
    const int64_t device_now = run.emulator->clock().now_us();
    const std::lock_guard lock(run.mutex);
    if (!run.recording) {
        return;
    }
    if (device_now - device_before > kLargestReadGapUs) {
        ++run.unmeasured;
        return;
    }
    // The tracker clock runs (1 + drift) times the host's: its elapsed time back to host time.
    const double since_us = static_cast<double>(device_now - sample->device_time_stamp) / (1.0 + kDriftPpm / 1e6);
    const double truth = static_cast<double>(system_now) - since_us;
    const double error = std::fabs(static_cast<double>(sample->system_time_stamp) - truth);
    run.errors_us.push_back(error);
    if (!run.window_us.empty()) {
        const double best = static_cast<double>(*std::min_element(run.window_us.begin(), run.window_us.end()));
        run.window_best_us.push_back(best);
        run.over_window_best += error > best ? 1 : 0;
    }
}

void on_package(IrvosResearchTimeSynchronizationData* package, void*) {
    const std::lock_guard lock(run.mutex);
    run.window_us.push_back(package->system_response_time_stamp - package->system_request_time_stamp);
    while (run.window_us.size() > kWindow) {
        run.window_us.pop_front();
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

// The anchor: raw time-synchronisation round trips on a device of its own, every 20 ms while the
// run records.
class RawRoundTrips {
public:
    explicit RawRoundTrips(const std::string& url) {
        if (irvos_api_create(&api_, nullptr, nullptr) == IRVOS_ERROR_NO_ERROR &&
            irvos_device_create(api_, url.c_str(), &device_) == IRVOS_ERROR_NO_ERROR) {
            thread_ = std::thread([this] { measure(); });
        }
    }
    ~RawRoundTrips() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        if (device_ != nullptr) {
            irvos_device_destroy(device_);
        }
        irvos_api_destroy(api_);
    }
    RawRoundTrips(const RawRoundTrips&) = delete;
    RawRoundTrips& operator=(const RawRoundTrips&) = delete;

    void record(bool on) { recording_.store(on); }
    std::vector<double> round_trips() {
        const std::lock_guard lock(mutex_);
        return round_trips_;
    }

private:
    void measure() {
        while (!stop_.load()) {
            irvos_timesync_data_t data{};
            if (recording_.load() && irvos_timesync(device_, &data) == IRVOS_ERROR_NO_ERROR) {
                const std::lock_guard lock(mutex_);
                round_trips_.push_back(
                    static_cast<double>(data.system_response_timestamp_us - data.system_request_timestamp_us));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    irvos_api_t* api_ = nullptr;
    irvos_device_t* device_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> recording_{false};
    std::mutex mutex_;
    std::vector<double> round_trips_;
    std::thread thread_;
};

// One spinning thread per core while it lives.
class CpuLoad {
public:
    explicit CpuLoad(bool on) {
        const unsigned cores = on ? std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < cores; ++i) {
            spinners_.emplace_back([this] {
                volatile uint64_t sink = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    sink = sink * 6364136223846793005ull + 1;
                }
            });
        }
    }
    ~CpuLoad() {
        stop_.store(true);
        for (std::thread& spinner : spinners_) {
            spinner.join();
        }
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

void BM_MappedTimeError(benchmark::State& state) {
    const bool loaded = state.range(0) != 0;
    irvos::testing::TrackerEmulatorConfig config;
    config.serial = "MRV40-000000450";
    config.unix_socket = false;
    config.tcp_address = kAddress;
    irvos::testing::TrackerEmulator emulator(config);
    std::string error;
    if (!emulator.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    emulator.set_clock(kOffsetUs, kDriftPpm);
    {
        const std::lock_guard lock(run.mutex);
        run.emulator = &emulator;
        run.errors_us.clear();
        run.window_us.clear();
        run.window_best_us.clear();
        run.unmeasured = 0;
        run.over_window_best = 0;
    }
    const std::string url = std::string("iet-tcp://") + kAddress;
    std::vector<double> errors;
    std::vector<double> window_best;
    std::vector<double> round_trips;
    size_t unmeasured = 0;
    size_t over = 0;
    for (auto _ : state) {
        qalvo_initialize();
        IrvosResearchEyeTracker tracker = nullptr;
        if (qalvo_get_eyetracker(url.c_str(), &tracker) != QALVO_STATUS_OK ||
            qalvo_subscribe_to_time_synchronization_data(tracker, on_package, nullptr) != QALVO_STATUS_OK ||
            qalvo_subscribe_to_gaze_data(tracker, on_gaze, nullptr) != QALVO_STATUS_OK) {
            qalvo_terminate();
            state.SkipWithError("the tracker could not be subscribed");
            return;
        }
        RawRoundTrips raw(url);
        const CpuLoad load(loaded);
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
        {
            const std::lock_guard lock(run.mutex);
            run.recording = true;
        }
        raw.record(true);
        std::this_thread::sleep_for(std::chrono::seconds(seconds_to_measure()));
        raw.record(false);
        {
            const std::lock_guard lock(run.mutex);
            run.recording = false;
            errors = run.errors_us;
            window_best = run.window_best_us;
            unmeasured = run.unmeasured;
            over = run.over_window_best;
        }
        round_trips = raw.round_trips();
        qalvo_terminate();
    }
    const double p50 = percentile(errors, 0.5);
    const double p99 = percentile(errors, 0.99);
    const double max = percentile(errors, 1.0);
    const double rtt_p50 = percentile(round_trips, 0.5);
    const double rtt_p99 = percentile(round_trips, 0.99);
    state.counters["error_p50_us"] = p50;
    state.counters["error_p99_us"] = p99;
    state.counters["error_max_us"] = max;
    state.counters["round_trip_p50_us"] = rtt_p50;
    state.counters["round_trip_p99_us"] = rtt_p99;
    state.counters["error_p99_per_round_trip_p99"] = rtt_p99 > 0.0 ? p99 / rtt_p99 : 0.0;
    state.counters["window_best_round_trip_p50_us"] = percentile(window_best, 0.5);
    state.counters["samples_over_window_best"] = static_cast<double>(over);
    state.counters["samples"] = static_cast<double>(errors.size());
    std::printf("%s: mapped-time error over %lld s, %zu samples (%zu left out: clock reads preempted): "
                "p50 %.1f us, p99 %.1f us, max %.1f us (goal: p99 <= 50 us unloaded); raw time-sync round trip "
                "of the same run: p50 %.1f us, p99 %.1f us; best round trip of the library's window: median %.1f us, "
                "%zu samples with an error above it (goal under load: none); load average %s\n",
                loaded ? "beside a CPU load" : "on its own", static_cast<long long>(seconds_to_measure()),
                errors.size(), unmeasured, p50, p99, max, rtt_p50, rtt_p99, percentile(window_best, 0.5), over,
                load_average().c_str());
    const std::lock_guard lock(run.mutex);
    run.emulator = nullptr;
}
BENCHMARK(BM_MappedTimeError)->Arg(0)->Arg(1)->ArgName("cpu_load")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
