// Gaze from a tracker to an application's callback: the tracker-emulator program, a process of
// its own, streams gaze at 1,200 Hz over its tracker socket; this process runs the client's
// drive loop (wait, process) on one thread with a gaze-point subscription. Figures: the latency
// from the emulator's send to the callback (p50, p99, max, microseconds) and the client's CPU
// time per second of streaming (percent of one core, the drive thread's own). How the latency
// is measured: bench/gaze_latency/gaze_latency.h.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/gaze_latency/gaze_latency.h"
#include "modules/discovery/tests/run_dir.h"
#include "src/api/tests/emulator_process.h"

namespace {

constexpr int64_t kWarmUpUs = 1'000'000;
constexpr int64_t kMeasureUs = 10'000'000;

void BM_GazeToCallbackAt1200Hz(benchmark::State& state) {
    irvos::testing::TempRunDir run_dir;
    irvos::testing::EmulatorProcess emulator(
        TRACKER_EMULATOR_PROGRAM,
        {"--serial", "MRV40-000000001", "--run-dir", run_dir.path().string(), "--rate", "1200"});
    if (!emulator.ready()) {
        state.SkipWithError("the tracker-emulator program did not start");
        return;
    }
    irvos::bench::GazeLatencySamples samples;
    for (auto _ : state) {
        std::string error;
        if (!irvos::bench::record_gaze_latency("irvos-itp://IRVOS-MRV40-000000001", kWarmUpUs, kMeasureUs, &samples,
                                               &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    irvos::bench::report(state, irvos::bench::figures_of(samples));
}
BENCHMARK(BM_GazeToCallbackAt1200Hz)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
