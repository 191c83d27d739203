// What the USB device service adds between a tracker and an application's gaze callback. The
// same tracker emulator at 1,200 Hz is reached two ways, each by the client's drive loop on
// this process's thread (bench/gaze_latency/gaze_latency.h):
//   direct:  the tracker-emulator program streams over its own tracker socket, as in
//            client_gaze_bench;
//   daemon:  the usb-tracker-sim program (the emulator behind a simulated USB tracker) is
//            served by the irvosusbd program on the simulated backend, and the client reads the
//            daemon's tracker socket.
// The two stay connected and are measured in many short alternating rounds, beside a raw
// Unix-socket hop of a gaze packet's size at the same rate (raw_*), so that a change in the
// machine's load touches all three alike; the tracker of the path not being measured is
// stopped meanwhile. The added latency is the daemon path's figure minus the direct one's.
//
// It prints the added p50, p99 and max beside the raw hop's and beside one high-speed USB
// microframe (125 us), and the added p99 of the even and of the odd rounds: when those two
// differ by more than a fifth, the run was too short for the machine's load (set more rounds
// with IRVOS_BENCH_ROUNDS). Counters: direct_*, daemon_*, raw_* (samples, p50_us, p99_us, max_us,
// cpu_percent), added_p50_us, added_p99_us, added_max_us, their ratios to the raw hop
// (added_p50_ratio, added_p99_ratio) and to a microframe (added_p99_microframes),
// added_p99_even_us, added_p99_odd_us and added_p99_spread_percent.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/gaze_latency/gaze_latency.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"

namespace {

using irvos::bench::GazeLatencyFigures;
using irvos::bench::GazeLatencySamples;
using irvos::usbd::testing::ChildProcess;

// Each path stays connected; a round subscribes it, lets 0.1 s go by unmeasured (the first rows
// after a subscription, and any left from the last round) and measures 0.5 s. Short rounds in
// turn spread a burst of load on the machine over both paths.
constexpr int kDefaultRounds = 64;
constexpr int64_t kWarmUpUs = 100'000;
constexpr int64_t kMeasureUs = 500'000;
constexpr int64_t kRawHopUs = 250'000;
constexpr int kRateHz = 1200;
constexpr int64_t kMicroframeUs = 125;  // one high-speed USB microframe
constexpr const char* kDirectSerial = "MRV40-000000001";
constexpr const char* kDaemonSerial = "MRV40-000000002";

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

int rounds_wanted() {
    const char* text = getenv("IRVOS_BENCH_ROUNDS");
    const int rounds = text != nullptr ? atoi(text) : kDefaultRounds;
    return std::max(rounds, 2);  // at least one even and one odd round
}

double ratio(int64_t value, int64_t anchor) {
    return anchor > 0 ? static_cast<double>(value) / static_cast<double>(anchor) : 0.0;
}

// The daemon path's samples and the direct path's, of the rounds counted together.
struct Paths {
    GazeLatencySamples direct;
    GazeLatencySamples daemon;

    int64_t added_p99() const {
        return irvos::bench::figures_of(daemon).p99_us - irvos::bench::figures_of(direct).p99_us;
    }
};

// Stops tracker programs for as long as it lives. An emulator ticks at the stream rate whether
// or not anyone subscribes; the tracker of the path not being measured is stopped, so that its
// timer wake-ups do not compete for the CPUs with the measured path (a user has one tracker).
class Paused {
public:
    explicit Paused(ChildProcess& first) : Paused(first.pid(), -1) {}
    Paused(ChildProcess& first, ChildProcess& second) : Paused(first.pid(), second.pid()) {}
    ~Paused() {
        for (pid_t pid : pids_) {
            if (pid > 0) kill(pid, SIGCONT);
        }
    }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

private:
    Paused(pid_t first, pid_t second) : pids_{first, second} {
        for (pid_t pid : pids_) {
            if (pid > 0) kill(pid, SIGSTOP);
        }
    }
    pid_t pids_[2];
};

double load_average() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

void print_table(int rounds, const GazeLatencyFigures& direct, const GazeLatencyFigures& daemon,
                 const GazeLatencyFigures& raw, int64_t even_p99, int64_t odd_p99, double spread_percent,
                 double load_before, double load_after) {
    const int64_t added[3] = {daemon.p50_us - direct.p50_us, daemon.p99_us - direct.p99_us,
                              daemon.max_us - direct.max_us};
    std::printf("\nusbd_gaze_bench: %d rounds, %zu gaze rows direct, %zu through the daemon (load %.1f before, %.1f "
                "after)\n",
                rounds, direct.samples, daemon.samples, load_before, load_after);
    std::printf("  %-24s %9s %9s %9s  (us)\n", "", "p50", "p99", "max");
    std::printf("  %-24s %9lld %9lld %9lld\n", "added by the daemon", static_cast<long long>(added[0]),
                static_cast<long long>(added[1]), static_cast<long long>(added[2]));
    std::printf("  %-24s %9lld %9lld %9lld\n", "raw socket hop", static_cast<long long>(raw.p50_us),
                static_cast<long long>(raw.p99_us), static_cast<long long>(raw.max_us));
    std::printf("  %-24s %9lld %9lld %9lld\n", "one USB microframe", static_cast<long long>(kMicroframeUs),
                static_cast<long long>(kMicroframeUs), static_cast<long long>(kMicroframeUs));
    std::printf("  %-24s %9.2f %9.2f %9.2f\n", "added / raw hop", ratio(added[0], raw.p50_us),
                ratio(added[1], raw.p99_us), ratio(added[2], raw.max_us));
    std::printf("  %-24s %9.2f %9.2f %9.2f\n", "added / microframe", ratio(added[0], kMicroframeUs),
                ratio(added[1], kMicroframeUs), ratio(added[2], kMicroframeUs));
    std::printf("  %-24s %9lld %9lld %9lld\n", "direct path", static_cast<long long>(direct.p50_us),
                static_cast<long long>(direct.p99_us), static_cast<long long>(direct.max_us));
    std::printf("  %-24s %9lld %9lld %9lld\n", "daemon path", static_cast<long long>(daemon.p50_us),
                static_cast<long long>(daemon.p99_us), static_cast<long long>(daemon.max_us));
    std::printf("  added p99 of the even rounds %lld us, of the odd rounds %lld us: %s (spread %.0f %%)\n\n",
                static_cast<long long>(even_p99), static_cast<long long>(odd_p99),
                spread_percent <= 20.0 ? "stable" : "NOT stable, run more rounds", spread_percent);
    std::fflush(stdout);
}

void BM_DaemonAddedGazeLatencyAt1200Hz(benchmark::State& state) {
    irvos::testing::TempRunDir run_dir;  // IRVOS_RUN_DIR of this process and the programs
    const std::filesystem::path sim_dir = run_dir.path() / "irvos-usb-sim";
    setenv("IRVOS_USB_BACKEND", "simulated", 1);
    setenv("IRVOS_USB_SIM_DIR", sim_dir.c_str(), 1);
    setenv("IRVOS_POWER_BUS_ADDRESS", "", 1);  // never the machine's system bus

    ChildProcess emulator(TRACKER_EMULATOR_PROGRAM,
                          {"--serial", kDirectSerial, "--run-dir", run_dir.path().string(), "--rate", std::to_string(kRateHz)});
    if (!starts_with(emulator.read_line(), "tracker-emulator ready:")) {
        state.SkipWithError("the tracker-emulator program did not start");
        return;
    }
    ChildProcess tracker(USB_TRACKER_SIM_PROGRAM, {"--serial", kDaemonSerial, "--rate", std::to_string(kRateHz)});
    if (!starts_with(tracker.read_line(), "usb-tracker-sim ready:")) {
        state.SkipWithError("the usb-tracker-sim program did not start");
        return;
    }
    ChildProcess daemon(IRVOSUSBD_PROGRAM);
    const std::filesystem::path socket = run_dir.path() / (std::string("IRVOS-") + kDaemonSerial);
    if (!irvos::testing::UsbTrackerSim::wait_until([&] { return std::filesystem::exists(socket); }, 30'000)) {
        state.SkipWithError("irvosusbd did not offer the simulated tracker");
        return;
    }

    irvos::bench::GazeStream direct_stream;
    irvos::bench::GazeStream daemon_stream;
    std::string open_error;
    if (!direct_stream.open(std::string("irvos-itp://IRVOS-") + kDirectSerial, &open_error) ||
        !daemon_stream.open(std::string("irvos-itp://IRVOS-") + kDaemonSerial, &open_error)) {
        state.SkipWithError(open_error.c_str());
        return;
    }

    const int rounds = rounds_wanted();
    const double load_before = load_average();
    Paths all;
    Paths by_parity[2];  // even and odd rounds, to tell whether one run's p99 is stable
    GazeLatencySamples raw_hop;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::string error;
            GazeLatencySamples direct;
            GazeLatencySamples through_daemon;
            bool recorded = false;
            {
                Paused both(emulator, tracker);
                recorded = irvos::bench::record_raw_hop(irvos::bench::kGazePacketBytes, kRateHz, kRawHopUs, &raw_hop,
                                                        &error);
            }
            if (recorded) {
                Paused other(tracker);
                recorded = direct_stream.record(kWarmUpUs, kMeasureUs, &direct, &error);
            }
            if (recorded) {
                Paused other(emulator);
                recorded = daemon_stream.record(kWarmUpUs, kMeasureUs, &through_daemon, &error);
            }
            if (!recorded) {
                state.SkipWithError(error.c_str());
                return;
            }
            for (Paths* paths : {&all, &by_parity[round % 2]}) {
                irvos::bench::append(direct, &paths->direct);
                irvos::bench::append(through_daemon, &paths->daemon);
            }
        }
    }
    const GazeLatencyFigures direct_figures = irvos::bench::figures_of(all.direct);
    const GazeLatencyFigures daemon_figures = irvos::bench::figures_of(all.daemon);
    const GazeLatencyFigures raw_figures = irvos::bench::figures_of(raw_hop);
    irvos::bench::report(state, direct_figures, "direct_");
    irvos::bench::report(state, daemon_figures, "daemon_");
    irvos::bench::report(state, raw_figures, "raw_");
    irvos::bench::report_ratios(state, direct_figures, raw_figures, "direct_");
    irvos::bench::report_ratios(state, daemon_figures, raw_figures, "daemon_");
    const int64_t added_p50 = daemon_figures.p50_us - direct_figures.p50_us;
    const int64_t added_p99 = daemon_figures.p99_us - direct_figures.p99_us;
    const int64_t added_max = daemon_figures.max_us - direct_figures.max_us;
    const int64_t even_p99 = by_parity[0].added_p99();
    const int64_t odd_p99 = by_parity[1].added_p99();
    // How far the halves lie from each other, against the whole run's added p99 (at least one
    // microsecond, so a run that adds nothing still gives a number).
    const double spread_percent = 100.0 * static_cast<double>(std::abs(even_p99 - odd_p99)) / 2.0 /
                                  static_cast<double>(std::max<int64_t>(std::abs(added_p99), 1));
    state.counters["added_p50_us"] = static_cast<double>(added_p50);
    state.counters["added_p99_us"] = static_cast<double>(added_p99);
    state.counters["added_max_us"] = static_cast<double>(added_max);
    state.counters["added_p50_ratio"] = ratio(added_p50, raw_figures.p50_us);
    state.counters["added_p99_ratio"] = ratio(added_p99, raw_figures.p99_us);
    state.counters["added_p99_microframes"] = ratio(added_p99, kMicroframeUs);
    state.counters["added_p99_even_us"] = static_cast<double>(even_p99);
    state.counters["added_p99_odd_us"] = static_cast<double>(odd_p99);
    state.counters["added_p99_spread_percent"] = spread_percent;
    print_table(rounds, direct_figures, daemon_figures, raw_figures, even_p99, odd_p99, spread_percent, load_before,
                load_average());

    daemon.stop(SIGTERM);
    tracker.stop(SIGTERM);
    emulator.stop(SIGTERM);
}
BENCHMARK(BM_DaemonAddedGazeLatencyAt1200Hz)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
