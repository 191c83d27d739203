// Messages per second on one core through the service protocol: build a message into a
// frame on one context and verify and parse it on another, as between the engine and a
// client. The figure to watch is the head-pose round trip (goal: under 500 ns).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "modules/vysp/vysp.h"

namespace {

// One side of the conversation: a context created over the buffer it carries, so the buffer lives
// exactly as long as the context needs it.
struct Endpoint {
    Endpoint() { vysp_context_create(&context, buffer, sizeof buffer, nullptr, nullptr); }
    ~Endpoint() { vysp_context_destroy(context); }
    alignas(16) unsigned char buffer[VYSP_CONTEXT_MIN_SIZE];
    // The null initialiser runs before the constructor body, so it cannot overwrite what create
    // stores here.
    vysp_context_t* context = nullptr;
};

// The receiving side: every frame sent goes straight into the peer's parser.
struct Link {
    Endpoint sender;
    Endpoint receiver;
    // Raised once per parsed message and compared with the iteration count after the loop.
    int64_t handled = 0;

    static void on_message(const vysp_message_t* message, void* user_data) {
        benchmark::DoNotOptimize(message->payload.head_pose.position_x);
        ++static_cast<Link*>(user_data)->handled;
    }
    // Output callback of the sender's build calls. The Link travels as user_data through both
    // steps: the build call hands it here, and the parser hands it on to on_message, which does
    // the counting.
    static void deliver(const void* data, size_t size, void* user_data) {
        auto* link = static_cast<Link*>(user_data);
        vysp_parse_message(link->receiver.context, data, size, on_message, link);
    }
};

void BM_HeadPoseBuildAndParse(benchmark::State& state) {
    Link link;
    const float position[3] = {12.5f, -40.25f, 610.0f};
    const float rotation[3] = {0.05f, -0.12f, 0.01f};
    const uint32_t rotation_validity[3] = {1, 1, 1};
    int64_t timestamp = 1'700'000'000'000'000;
    uint32_t id = 0;
    // Id and timestamp advance on every pass, so no two frames are the same; the first carries id
    // 1.
    for (auto _ : state) {
        vysp_subscription_headpose(link.sender.context, ++id, ++timestamp, position, rotation, 1,
                                   rotation_validity, Link::deliver, &link);
    }
    // Each iteration builds one message, so a frame that fails to parse leaves the count short and
    // fails the run instead of passing as a fast result.
    if (link.handled != static_cast<int64_t>(state.iterations())) state.SkipWithError("messages lost");
    state.SetItemsProcessed(link.handled);
}
BENCHMARK(BM_HeadPoseBuildAndParse);

void BM_DeviceListBuildAndParse(benchmark::State& state) {
    Link link;
    // Value-initialised, so fields not set below are zero. The list is filled once, outside the
    // timed loop, which leaves only building and parsing in the figure.
    std::vector<vysp_device_info_t> devices(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < devices.size(); ++i) {
        vysp_device_info_t& d = devices[i];
        // The index ends both URL and serial number, keeping entries distinct: four devices run
        // from IS514-100000 to IS514-100003.
        std::snprintf(d.url, sizeof d.url, "irvos-itp://IRVOS-IS514-10000%zu", i);
        std::snprintf(d.serial_number, sizeof d.serial_number, "IS514-10000%zu", i);
        std::snprintf(d.model, sizeof d.model, "IS514");
        std::snprintf(d.generation, sizeof d.generation, "IS5");
        std::snprintf(d.firmware_version, sizeof d.firmware_version, "2.27.0-4014648");
        d.display_info_state = 3;
        std::snprintf(d.display_info.display_id, sizeof d.display_info.display_id, "2077750265");
        d.display_info.physical_size_mm_x = 527;
        d.display_info.physical_size_mm_y = 296;
        d.display_info.virtual_bounds_validity = 1;
        d.display_info.virtual_bounds_px = {0, 0, 2560, 1440};
        d.readiness = 3;
    }
    uint32_t id = 0;
    for (auto _ : state) {
        vysp_response_list_devices(link.sender.context, ++id, 0, devices.data(),
                                   static_cast<int32_t>(devices.size()), Link::deliver, &link);
    }
    if (link.handled != static_cast<int64_t>(state.iterations())) state.SkipWithError("messages lost");
    // An item is one whole list, not one device, so the four-device run also counts one per
    // iteration.
    state.SetItemsProcessed(link.handled);
}
BENCHMARK(BM_DeviceListBuildAndParse)->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
