// usb-demo-client: reads a tracker's device information and some seconds of live gaze through
// the USB device service's socket, and prints what it received.
//
//   usb-demo-client DEVICE-NAME [SECONDS]     (the socket <run folder>/DEVICE-NAME)
//
// The device information comes over a data channel with the itp codec directly (the tracker
// interface does not read it yet); the gaze comes through the tracker interface
// (tracker_create, tracker_gaze_start, tracker_process_data) on a second data channel. Every
// 12th gaze row is printed, then how many rows arrived. Exit 0 when both worked, 1 otherwise,
// 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/tracker/tracker.h"
#include "platform/paths/paths.h"
#include "usb/daemon/tools/itp_client.h"

using irvos::usbd::tools::DeviceInformation;
using irvos::usbd::tools::ItpClient;

namespace {

constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint64_t kWaitSliceUs = 100000;
constexpr int kMaxIdleSlices = 20;  // 2 s without a gaze row ends the demo with an error
constexpr int kPrintEvery = 12;

int fail(const std::string& error) {
    std::fprintf(stderr, "usb-demo-client: %s\n", error.c_str());
    return 1;
}

int fail(const char* what, tracker_error_t error) { return fail(std::string(what) + ": " + tracker_string_from_error(error)); }

const char* validity(uint32_t value) { return value == 0 ? "valid" : "invalid"; }

struct GazeCount {
    int rows = 0;
    int64_t first_us = 0;
    int64_t last_us = 0;
};

int on_gaze(void* user_data, const tracker_gaze_data_t* gaze) {
    auto* count = static_cast<GazeCount*>(user_data);
    if (count->rows == 0) {
        count->first_us = gaze->timestamp_us;
    }
    count->last_us = gaze->timestamp_us;
    if (count->rows % kPrintEvery == 0) {
        std::printf("  t=%lld us  left (%.3f, %.3f) %s  right (%.3f, %.3f) %s\n",
                    static_cast<long long>(gaze->timestamp_us), gaze->left.gaze_point_normalized[0],
                    gaze->left.gaze_point_normalized[1], validity(gaze->left.validity),
                    gaze->right.gaze_point_normalized[0], gaze->right.gaze_point_normalized[1],
                    validity(gaze->right.validity));
    }
    ++count->rows;
    return 1;
}

// Gaze for `seconds` of tracker time through the tracker interface.
int show_gaze(const std::string& name, int seconds) {
    GazeCount count;
    tracker_config_t config{};
    std::snprintf(config.url, sizeof config.url, "irvos-itp://%s", name.c_str());
    config.user_data = &count;
    config.gaze_receiver = on_gaze;
    std::vector<uint8_t> buffer(TRACKER_ITP_BUFFER_SIZE);
    tracker_t* tracker = nullptr;
    tracker_error_t error = tracker_create(&tracker, &config, nullptr, nullptr, buffer.data(), buffer.size(), nullptr,
                                           nullptr);
    if (error != TRACKER_ERROR_NO_ERROR) {
        return fail("tracker_create", error);
    }
    uint32_t protocol = 0;
    tracker_get_protocol_version(tracker, &protocol);
    error = tracker_gaze_start(tracker);
    if (error != TRACKER_ERROR_NO_ERROR) {
        tracker_destroy(tracker);
        return fail("tracker_gaze_start", error);
    }
    std::printf("gaze through the tracker interface (protocol 0x%x) for %d s, every %dth row, x and y normalized "
                "on the display:\n",
                protocol, seconds, kPrintEvery);
    int idle = 0;
    while (count.rows == 0 || count.last_us - count.first_us < static_cast<int64_t>(seconds) * 1'000'000) {
        const int before = count.rows;
        tracker_time_out_info_t info{};
        error = tracker_wait_for_data(tracker, kWaitSliceUs, &info, nullptr);
        if (error == TRACKER_ERROR_NO_ERROR && info.timed_out == 0) {
            error = tracker_process_data(tracker);
        }
        if (error != TRACKER_ERROR_NO_ERROR) {
            tracker_destroy(tracker);
            return fail("reading gaze", error);
        }
        idle = count.rows == before ? idle + 1 : 0;
        if (idle >= kMaxIdleSlices) {
            tracker_destroy(tracker);
            return fail("no gaze row for 2 s after " + std::to_string(count.rows) + " rows");
        }
    }
    error = tracker_gaze_stop(tracker);
    tracker_destroy(tracker);
    if (error != TRACKER_ERROR_NO_ERROR) {
        return fail("tracker_gaze_stop", error);
    }
    const double span_s = static_cast<double>(count.last_us - count.first_us) / 1e6;
    std::printf("%d gaze rows over %.2f s of tracker time (%.1f per second)\n", count.rows, span_s,
                span_s > 0 ? (count.rows - 1) / span_s : 0.0);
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

    ItpClient client;
    std::string error;
    if (!client.connect(name, kConnectTimeoutMs, &error)) {
        return fail(error);
    }
    DeviceInformation info;
    if (!client.device_information(&info, &error)) {
        return fail(error);
    }
    std::printf("tracker %s\n", irvos::paths::in_run_dir(name).c_str());
    std::printf("  serial number:    %s\n", info.serial_number.c_str());
    std::printf("  model:            %s\n", info.model.c_str());
    std::printf("  generation:       %s\n", info.generation.c_str());
    std::printf("  firmware version: %s\n", info.firmware_version.c_str());

    std::fflush(stdout);
    return show_gaze(name, seconds);
}
