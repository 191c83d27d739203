// usb-tracker-sim: a simulated USB tracker whose data channels are answered by the tracker
// emulator, for the demo and cross-process tests. It offers itself in the simulated-device
// folder (the usb_sim_dir setting, default "irvos-usb-sim" in the run folder, made when
// missing) for the USB device daemon's simulated backend; time synchronisation answers from
// the emulator's clock. The emulator opens no socket of its own: clients reach it only through
// the daemon. With --face its eye images show a drawn face (the face tracker's synthetic frame),
// so that head pose can be found in them; without it they are the emulator's grey ramp.
//
//   usb-tracker-sim [--serial S] [--rate HZ] [--face]
//
// Once plugged it prints one line starting with "usb-tracker-sim ready:"; it runs until
// SIGTERM or SIGINT, then unplugs and exits 0. A bad command line exits 2, a failure to start 1.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "facetracker/tools/synthetic_face.h"
#include "platform/paths/paths.h"
#include "platform/settings/settings.h"
#include "platform/usbhost/simulated_wire.h"
#include "platform/usbhost/usbhost.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: usb-tracker-sim [--serial S] [--rate HZ] [--face]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    irvos::testing::TrackerEmulatorConfig config;
    config.unix_socket = false;  // the daemon offers the tracker's socket
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--face") {
            const cv::Mat face = zvr::synthetic::faceFrame();
            config.state.image.width = static_cast<uint32_t>(face.cols);
            config.state.image.height = static_cast<uint32_t>(face.rows);
            config.state.image.pixels.assign(face.data, face.data + face.total());
            continue;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string_view value = argv[++i];
        if (option == "--serial" && !value.empty() && value.find('/') == std::string_view::npos) {
            config.serial = value;
        } else if (option == "--rate") {
            double rate = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
            if (ec != std::errc() || end != value.data() + value.size() || !(rate >= 1 && rate <= 1200)) {
                return usage();
            }
            config.state.output_frequency_hz = static_cast<float>(rate);
        } else {
            return usage();
        }
    }
    const std::string setting = irvos::settings::value(irvos::usbhost::kSimulatedFolder);
    const std::filesystem::path folder =
        setting.empty() ? irvos::paths::in_run_dir("irvos-usb-sim") : std::filesystem::path(setting);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    // Every thread inherits the block, so the signals reach only sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    irvos::testing::TrackerEmulator emulator(config);
    std::string error;
    if (!emulator.start(&error)) {
        std::fprintf(stderr, "usb-tracker-sim: %s\n", error.c_str());
        return 1;
    }
    irvos::testing::UsbTrackerSimConfig sim_config;
    sim_config.folder = folder;
    sim_config.serial = config.serial;
    irvos::testing::UsbTrackerSim sim(sim_config, emulator.usb_peer());
    sim.set_clock(emulator.clock_source());
    if (!sim.plug()) {
        std::fprintf(stderr, "usb-tracker-sim: cannot offer the device in %s\n", folder.c_str());
        return 1;
    }
    std::printf("usb-tracker-sim ready: %s\n", (folder / (sim.key() + irvos::usbhost::wire::kSocketSuffix)).c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    sim.unplug();
    return 0;
}
