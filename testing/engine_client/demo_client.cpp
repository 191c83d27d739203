// engine-demo-client [SECONDS]: an application's view of the engine. Lists the trackers the
// engine serves on its local service socket, then subscribes to the first one's gaze and prints
// the device and a gaze point every tenth of a second for SECONDS seconds (default 5).
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/engine_client/engine_client.h"

using irvos::testing::EngineClient;
using irvos::testing::EngineMessage;
using Clock = std::chrono::steady_clock;

// Uses two clients: one initialized with an empty URL to list the trackers, the other with a
// tracker's URL to receive its gaze. The exit status is 0 only when at least one gaze point came.
int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    EngineClient engine;
    if (!engine.connect() || !engine.initialize("").has_value()) {
        std::fprintf(stderr, "the engine does not answer on its service socket\n");
        return 1;
    }
    std::optional<EngineMessage> listed;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    // An empty list is a valid answer, so it is asked for again every 200 ms for up to 30 seconds.
    // A missing answer ends the loop at once.
    while ((listed = engine.list_devices()).has_value() && listed->devices.empty() && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!listed.has_value() || listed->devices.empty()) {
        std::fprintf(stderr, "the engine lists no tracker\n");
        return 1;
    }
    for (const vysp_device_info_t& device : listed->devices) {
        std::printf("device %s: serial %s, model %s, firmware %s, readiness %u\n", device.url, device.serial_number,
                    device.model, device.firmware_version, device.readiness);
    }
    const std::string url = listed->devices.front().url;
    EngineClient gaze;
    std::optional<EngineMessage> started;
    // The order matters: each step needs the one before it, and op_error may be read only once
    // start_gaze() has given an answer.
    if (!gaze.connect() || !gaze.initialize(url).has_value() || !(started = gaze.start_gaze()).has_value() ||
        started->op_error != 0) {
        std::fprintf(stderr, "the engine did not start gaze for %s\n", url.c_str());
        return 1;
    }
    std::printf("gaze of %s through the engine for %d s\n", url.c_str(), seconds);
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next_print = Clock::now();
    unsigned received = 0;
    while (Clock::now() < end) {
        // The short wait lets the loop look at the end time at least about twice a second when no
        // data comes.
        std::optional<EngineMessage> data = gaze.next_data(std::chrono::milliseconds(500));
        if (!data.has_value()) {
            // No message means either a quiet half second or a lost connection; only the second
            // ends the loop.
            if (gaze.subscriptions().closed()) break;
            continue;
        }
        if (data->type != VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT) continue;
        ++received;
        if (Clock::now() >= next_print) {
            // Counted from the last due time and not from now, so late points do not slow the
            // rate: a point printed at 108 ms for the 100 ms mark leaves the next mark at 200 ms.
            next_print += std::chrono::milliseconds(100);
            std::printf("gaze %" PRId64 " us: (%.3f, %.3f)%s\n", data->gaze.timestamp_us, data->gaze.x, data->gaze.y,
                        data->gaze.validity == 1 ? "" : " invalid");
            std::fflush(stdout);
        }
    }
    std::printf("%u gaze points received\n", received);
    return received > 0 ? 0 : 1;
}
