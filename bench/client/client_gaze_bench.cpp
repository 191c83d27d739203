// Gaze from a tracker to an application's callback: the tracker-emulator program, a process of
// its own, streams gaze at 1,200 Hz over its tracker socket; this process runs the client's
// drive loop (wait, process) on one thread with a gaze-point subscription. Figures: the latency
// from the emulator's send to the callback (p50, p99, max, microseconds) and the client's CPU
// time per second of streaming (percent of one core, the drive thread's own). How the latency
// is measured: bench/gaze_latency/gaze_latency.h.
//
// The anchor: one raw Unix-socket hop of a gaze packet's size at the same rate (raw_*),
// measured in rounds alternating with the gaze ones so that both see the same machine; p50_ratio
// and p99_ratio are the gaze figures over the raw hop's.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/gaze_latency/gaze_latency.h"
#include "modules/discovery/tests/run_dir.h"
#include "src/api/tests/emulator_process.h"

namespace {

constexpr int kRounds = 2;
constexpr int kRateHz = 1200;
constexpr int64_t kWarmUpUs = 1'000'000;
constexpr int64_t kMeasureUs = 5'000'000;
constexpr int64_t kRawHopUs = 3'000'000;

void BM_GazeToCallbackAt1200Hz(benchmark::State& state) {
    irvos::testing::TempRunDir run_dir;
    irvos::testing::EmulatorProcess emulator(
        TRACKER_EMULATOR_PROGRAM,
        {"--serial", "MRV40-000000001", "--run-dir", run_dir.path().string(), "--rate", std::to_string(kRateHz)});
    if (!emulator.ready()) {
        state.SkipWithError("the tracker-emulator program did not start");
        return;
    }
    irvos::bench::GazeLatencySamples samples;
    irvos::bench::GazeLatencySamples raw_hop;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::string error;
            if (!irvos::bench::record_raw_hop(irvos::bench::kGazePacketBytes, kRateHz, kRawHopUs, &raw_hop, &error) ||
                !irvos::bench::record_gaze_latency("irvos-itp://IRVOS-MRV40-000000001", kWarmUpUs, kMeasureUs,
                                                   &samples, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    const irvos::bench::GazeLatencyFigures figures = irvos::bench::figures_of(samples);
    const irvos::bench::GazeLatencyFigures raw_figures = irvos::bench::figures_of(raw_hop);
    irvos::bench::report(state, figures);
    irvos::bench::report(state, raw_figures, "raw_");
    irvos::bench::report_ratios(state, figures, raw_figures);
}
BENCHMARK(BM_GazeToCallbackAt1200Hz)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
