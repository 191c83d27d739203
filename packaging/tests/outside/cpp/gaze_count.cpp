// An application in C++ on an installed client runtime (built with find_package): through the
// object wrapper it opens the first tracker found, reads its serial number and counts COUNT
// gaze points.
//
//   gaze_count_cpp COUNT
//
// Prints "tracker <serial number>" and "<COUNT> gaze points"; exit 0 when both worked, 1
// otherwise, 2 for a bad command line.
#include <veyra.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

class GazeCounter : public GazePointDelegate {
public:
    void gazePointUpdated(int64_t, bool, float, float) override {
        std::lock_guard lock(mutex_);
        ++points_;
        changed_.notify_all();
    }
    // The count once it reaches `wanted`, or what came within 10 seconds.
    int wait_for(int wanted) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return points_ >= wanted; });
        return points_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int points_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int wanted = argc == 2 ? std::atoi(argv[1]) : 0;
    if (wanted < 1) {
        std::fprintf(stderr, "usage: gaze_count_cpp COUNT\n");
        return 2;
    }
    try {
        const std::shared_ptr<VeyraApi> api = VeyraApi::create();
        const std::set<std::string> urls = api->listDevices();
        if (urls.empty()) {
            std::fprintf(stderr, "gaze_count_cpp: no tracker found\n");
            return 1;
        }
        const std::shared_ptr<VeyraDevice> device = VeyraDevice::create(api, *urls.begin());
        std::printf("tracker %s\n", device->info().serialNumber.c_str());
        auto counter = std::make_shared<GazeCounter>();
        if (const irvos_error_t error = device->registerGazePointDelegate(counter); error != IRVOS_ERROR_NO_ERROR) {
            std::fprintf(stderr, "gaze_count_cpp: %s\n", irvos_error_message(error));
            return 1;
        }
        const int points = counter->wait_for(wanted);
        device->unregisterGazePointDelegate(counter);
        std::printf("%d gaze points\n", points >= wanted ? wanted : points);
        return points >= wanted ? 0 : 1;
    } catch (const VeyraError& error) {
        std::fprintf(stderr, "gaze_count_cpp: %s\n", error.what());
        return 1;
    }
}
