// What the USB device service adds between a tracker and an application's gaze callback. The
// same tracker emulator at 1,200 Hz is reached two ways, each by the client's drive loop on
// this process's thread (bench/gaze_latency/gaze_latency.h):
//   direct:  the tracker-emulator program streams over its own tracker socket, as in
//            client_gaze_bench;
//   daemon:  the usb-tracker-sim program (the emulator behind a simulated USB tracker) is
//            served by the irvosusbd program on the simulated backend, and the client reads the
//            daemon's tracker socket.
// The two are measured in alternating rounds, so that a change in the machine's load touches
// both. Figures: p50, p99 and max latency from the emulator's send to the callback, samples
// and the drive thread's CPU per path (direct_*, daemon_*), and added_p50_us, added_p99_us: the
// daemon path's figure minus the direct one's.
//
// The anchor: one raw Unix-socket hop of a gaze packet's size at the same rate (raw_*), measured
// in each round beside the two paths; added_p99_ratio is added_p99_us over the raw hop's p99, and
// direct_p50_ratio, direct_p99_ratio, daemon_p50_ratio, daemon_p99_ratio the paths' own figures
// over the raw hop's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/gaze_latency/gaze_latency.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"
#include "usb/daemon/tests/child_process.h"

namespace {

using irvos::usbd::testing::ChildProcess;

constexpr int kRounds = 3;
constexpr int64_t kWarmUpUs = 1'000'000;
constexpr int64_t kMeasureUs = 5'000'000;
constexpr int64_t kRawHopUs = 3'000'000;
constexpr int kRateHz = 1200;
constexpr const char* kDirectSerial = "MRV40-000000001";
constexpr const char* kDaemonSerial = "MRV40-000000002";

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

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

    irvos::bench::GazeLatencySamples direct;
    irvos::bench::GazeLatencySamples through_daemon;
    irvos::bench::GazeLatencySamples raw_hop;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::string error;
            if (!irvos::bench::record_raw_hop(irvos::bench::kGazePacketBytes, kRateHz, kRawHopUs, &raw_hop, &error) ||
                !irvos::bench::record_gaze_latency(std::string("irvos-itp://IRVOS-") + kDirectSerial, kWarmUpUs,
                                                   kMeasureUs, &direct, &error) ||
                !irvos::bench::record_gaze_latency(std::string("irvos-itp://IRVOS-") + kDaemonSerial, kWarmUpUs,
                                                   kMeasureUs, &through_daemon, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    const irvos::bench::GazeLatencyFigures direct_figures = irvos::bench::figures_of(direct);
    const irvos::bench::GazeLatencyFigures daemon_figures = irvos::bench::figures_of(through_daemon);
    const irvos::bench::GazeLatencyFigures raw_figures = irvos::bench::figures_of(raw_hop);
    irvos::bench::report(state, direct_figures, "direct_");
    irvos::bench::report(state, daemon_figures, "daemon_");
    irvos::bench::report(state, raw_figures, "raw_");
    irvos::bench::report_ratios(state, direct_figures, raw_figures, "direct_");
    irvos::bench::report_ratios(state, daemon_figures, raw_figures, "daemon_");
    const int64_t added_p99 = daemon_figures.p99_us - direct_figures.p99_us;
    state.counters["added_p50_us"] = static_cast<double>(daemon_figures.p50_us - direct_figures.p50_us);
    state.counters["added_p99_us"] = static_cast<double>(added_p99);
    state.counters["added_p99_ratio"] =
        raw_figures.p99_us > 0 ? static_cast<double>(added_p99) / static_cast<double>(raw_figures.p99_us) : 0.0;

    daemon.stop(SIGTERM);
    tracker.stop(SIGTERM);
    emulator.stop(SIGTERM);
}
BENCHMARK(BM_DaemonAddedGazeLatencyAt1200Hz)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
