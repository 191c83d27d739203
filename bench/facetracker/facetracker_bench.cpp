// Frames per second of the ZVR_ interface on 640 x 480 frames with the synthetic model (the
// "model" folder beside this program): while a face is tracked (no detection), and of the
// cascade face detection alone. OpenCV runs single-threaded here, so the figures are for
// one core. Goal: at least 200 tracked frames per second.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "facetracker/tools/synthetic_face.h"
#include "facetracker/zvr.h"

namespace {

// Twenty frames of a face moving back and forth, as BGR images.
std::vector<cv::Mat> movingFace() {
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 20; ++k) {
        const float step = static_cast<float>(k < 10 ? k : 20 - k);
        cv::Mat bgr;
        cv::cvtColor(zvr::synthetic::faceFrame({300 + 2 * step, 240 + step}, 2.2f, step * 0.3f), bgr,
                     cv::COLOR_GRAY2BGR);
        frames.push_back(bgr);
    }
    return frames;
}

bool initialise(benchmark::State& state) {
    cv::setNumThreads(0);
    if (!ZVR_TrackerInit(zvr::programModelFolder().c_str())) {
        state.SkipWithError("no model folder beside the benchmark program");
        return false;
    }
    ZVR_SetSmooth(true);
    return true;
}

void BM_TrackedFrames(benchmark::State& state) {
    if (!initialise(state)) {
        return;
    }
    const std::vector<cv::Mat> frames = movingFace();
    ZVR_ResetTracker();
    if (ZVR_TrackerProcess(frames[0]) != 1) {
        state.SkipWithError("the face was not found");
        return;
    }
    size_t k = 0;
    for (auto _ : state) {
        const std::int32_t status = ZVR_TrackerProcess(frames[++k % frames.size()]);
        if (status != 1) {
            state.SkipWithError("the face was lost");
            break;
        }
        float x = 0, y = 0, z = 0;
        ZVR_GetHead3DPosition(x, y, z);
        benchmark::DoNotOptimize(x + ZVR_GetYawRadians());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Detection alone, as the processing call runs it while searching: histogram equalisation
// and the cascade with scale factor 1.3, 4 neighbours and faces of at least 80 x 80.
void BM_Detection(benchmark::State& state) {
    cv::setNumThreads(0);
    cv::CascadeClassifier detector;
    if (!detector.load(zvr::programModelFolder() + "face.xml")) {
        state.SkipWithError("no face.xml beside the benchmark program");
        return;
    }
    const std::vector<cv::Mat> frames = movingFace();
    size_t k = 0;
    std::vector<cv::Rect> faces;
    for (auto _ : state) {
        cv::Mat grey, equalised;
        cv::cvtColor(frames[++k % frames.size()], grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(grey, equalised);
        detector.detectMultiScale(equalised, faces, 1.3, 4,
                                  cv::CASCADE_FIND_BIGGEST_OBJECT | cv::CASCADE_DO_ROUGH_SEARCH,
                                  cv::Size(80, 80));
        benchmark::DoNotOptimize(faces.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Detection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
