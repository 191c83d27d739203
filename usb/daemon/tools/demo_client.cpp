// usb-demo-client: reads a tracker's device information and some seconds of live gaze through
// the USB device service's socket, and prints what it received.
//
//   usb-demo-client DEVICE-NAME [SECONDS]     (the socket <run folder>/DEVICE-NAME)
//
// Every 12th gaze row is printed, then how many rows arrived. Exit 0 when the device answered
// and at least one gaze row arrived, 1 otherwise, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths/paths.h"
#include "usb/daemon/tools/itp_client.h"

using irvos::usbd::tools::DeviceInformation;
using irvos::usbd::tools::GazeRow;
using irvos::usbd::tools::ItpClient;

namespace {

constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kRowTimeoutMs = 2000;
constexpr int kPrintEvery = 12;

int fail(const std::string& error) {
    std::fprintf(stderr, "usb-demo-client: %s\n", error.c_str());
    return 1;
}

const char* validity(uint32_t value) { return value == 0 ? "valid" : "invalid"; }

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

    if (!client.subscribe_gaze(&error)) {
        return fail(error);
    }
    std::printf("gaze for %d s (every %dth row; x, y normalized on the display):\n", seconds, kPrintEvery);
    int rows = 0;
    int64_t first_us = 0;
    int64_t last_us = 0;
    for (;;) {
        GazeRow row;
        if (!client.next_gaze(&row, kRowTimeoutMs, &error)) {
            return fail(error + " after " + std::to_string(rows) + " gaze rows");
        }
        if (rows == 0) {
            first_us = row.device_time_us;
        }
        last_us = row.device_time_us;
        if (rows % kPrintEvery == 0) {
            std::printf("  t=%lld us  left (%.3f, %.3f) %s  right (%.3f, %.3f) %s\n",
                        static_cast<long long>(row.device_time_us), row.left.x, row.left.y,
                        validity(row.left.validity), row.right.x, row.right.y, validity(row.right.validity));
        }
        ++rows;
        if (last_us - first_us >= static_cast<int64_t>(seconds) * 1'000'000) {
            break;
        }
    }
    std::fflush(stdout);
    if (!client.unsubscribe_gaze(&error)) {
        return fail(error);
    }
    const double span_s = static_cast<double>(last_us - first_us) / 1e6;
    std::printf("%d gaze rows over %.2f s of tracker time (%.1f per second)\n", rows, span_s,
                span_s > 0 ? (rows - 1) / span_s : 0.0);
    return 0;
}
