// usb-demo-client: reads a tracker's device information and some seconds of live gaze through
// the USB device service's socket with the client runtime, as an application does, and prints
// what it received.
//
//   usb-demo-client DEVICE-NAME [SECONDS]     (the socket <run folder>/DEVICE-NAME)
//
// It opens "irvos-itp://DEVICE-NAME" (irvos_device_create), reads the device information
// (irvos_get_device_info), subscribes to the gaze point and runs the drive loop
// (irvos_wait_for_callbacks, irvos_device_process_callbacks) until the gaze points span SECONDS
// of time. Every 12th gaze point is printed with its system-clock time stamp, then how many
// arrived. Exit 0 when both worked, 1 otherwise, 2 for a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths/paths.h"
#include "src/api/irvos.h"

namespace {

constexpr auto kMaxIdle = std::chrono::seconds(2);  // this long without a gaze point ends the demo with an error
constexpr int kPrintEvery = 12;

int fail(const std::string& error) {
    std::fprintf(stderr, "usb-demo-client: %s\n", error.c_str());
    return 1;
}

int fail(const std::string& what, irvos_error_t error) { return fail(what + ": " + irvos_error_message(error)); }

// The client runtime's own error lines, for a failure's story.
void log_errors(void*, irvos_log_level_t level, const char* text) {
    if (level == IRVOS_LOG_LEVEL_ERROR) std::fprintf(stderr, "usb-demo-client: %s\n", text);
}

struct GazeCount {
    int points = 0;
    int64_t first_us = 0;
    int64_t last_us = 0;
};

void on_gaze_point(const irvos_gaze_point_t* point, void* user_data) {
    auto* count = static_cast<GazeCount*>(user_data);
    if (count->points == 0) count->first_us = point->time_us;
    count->last_us = point->time_us;
    if (count->points % kPrintEvery == 0) {
        std::printf("  t=%lld us  (%.3f, %.3f) %s\n", static_cast<long long>(point->time_us), point->position[0],
                    point->position[1], point->validity == IRVOS_VALIDITY_VALID ? "valid" : "invalid");
    }
    ++count->points;
}

int show_device_information(irvos_device_t* device, const std::string& name) {
    irvos_device_info_t info{};
    const irvos_error_t error = irvos_get_device_info(device, &info);
    if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_get_device_info", error);
    std::printf("tracker %s\n", irvos::paths::in_run_dir(name).c_str());
    std::printf("  serial number:    %s\n", info.serial_number);
    std::printf("  model:            %s\n", info.model);
    std::printf("  generation:       %s\n", info.generation);
    std::printf("  firmware version: %s\n", info.firmware_version);
    std::fflush(stdout);
    return 0;
}

// Gaze points until they span `seconds`.
int show_gaze(irvos_device_t* device, const std::string& url, int seconds) {
    GazeCount count;
    irvos_error_t error = irvos_gaze_point_subscribe(device, on_gaze_point, &count);
    if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_gaze_point_subscribe", error);
    std::printf("gaze points through the client runtime (%s) for %d s, every %dth, x and y normalized on the "
                "display:\n",
                url.c_str(), seconds, kPrintEvery);
    auto last_progress = std::chrono::steady_clock::now();
    while (count.points == 0 || count.last_us - count.first_us < static_cast<int64_t>(seconds) * 1'000'000) {
        const int before = count.points;
        irvos_wait_for_callbacks(nullptr, 1, &device);  // up to 100 ms; a time-out is normal
        error = irvos_device_process_callbacks(device);
        if (error != IRVOS_ERROR_NO_ERROR) return fail("reading gaze", error);
        const auto now = std::chrono::steady_clock::now();
        if (count.points != before) {
            last_progress = now;
        } else if (now - last_progress >= kMaxIdle) {
            return fail("no gaze point for 2 s after " + std::to_string(count.points) + " points");
        }
    }
    error = irvos_gaze_point_unsubscribe(device);
    if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_gaze_point_unsubscribe", error);
    const double span_s = static_cast<double>(count.last_us - count.first_us) / 1e6;
    std::printf("%d gaze points over %.2f s (%.1f per second)\n", count.points, span_s,
                span_s > 0 ? (count.points - 1) / span_s : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: usb-demo-client DEVICE-NAME [SECONDS]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 3;
    if (seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "usb-demo-client: SECONDS must be 1 to 3600\n");
        return 2;
    }
    const std::string url = "irvos-itp://" + name;

    const irvos_custom_log_t log{nullptr, log_errors};
    irvos_api_t* api = nullptr;
    irvos_error_t error = irvos_api_create(&api, nullptr, &log);
    if (error != IRVOS_ERROR_NO_ERROR) return fail("irvos_api_create", error);
    irvos_device_t* device = nullptr;
    error = irvos_device_create(api, url.c_str(), &device);
    if (error != IRVOS_ERROR_NO_ERROR) {
        irvos_api_destroy(api);
        return fail("cannot open " + url, error);
    }
    int status = show_device_information(device, name);
    if (status == 0) status = show_gaze(device, url, seconds);
    irvos_device_destroy(device);
    irvos_api_destroy(api);
    return status;
}
