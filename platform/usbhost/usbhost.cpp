// What both backends share: status names and the choice of backend by setting.
#include "platform/usbhost/usbhost.h"

#include "platform/paths/paths.h"
#include "platform/settings/settings.h"

namespace irvos::usbhost {

const char* status_name(Status status) {
    // There is no default case, so compilers can warn when a new Status lacks a name. The return
    // after the switch catches values outside the enum, such as a bad cast.
    switch (status) {
        case Status::kSuccess: return "success";
        case Status::kNoDevice: return "no device";
        case Status::kNotOpen: return "not open";
        case Status::kAborted: return "aborted";
        case Status::kNotResponding: return "not responding";
        case Status::kTimeout: return "timeout";
        case Status::kStall: return "stall";
        case Status::kBusy: return "busy";
        case Status::kOverflow: return "overflow";
        case Status::kInvalid: return "invalid argument";
        case Status::kNoMemory: return "no memory";
        case Status::kNotPermitted: return "not permitted";
        case Status::kNotFound: return "not found";
        case Status::kUnsupported: return "unsupported";
        case Status::kIoError: return "i/o error";
    }
    return "unknown";
}

std::unique_ptr<Host> create_host(Status* status) {
    // The name must match exactly, including case; anything but the two names below ends in
    // kInvalid and a null host.
    const std::string backend = settings::value(kBackend);
    if (backend == "simulated") {
        *status = Status::kSuccess;
        const std::string folder = settings::value(kSimulatedFolder);
        // A configured folder wins over the one in the run directory.
        return create_simulated_host(folder.empty() ? paths::in_run_dir("irvos-usb-sim") : std::filesystem::path(folder));
    }
    if (backend == "libusb") {
        // Here the status is left to create_libusb_host, which receives the caller's pointer,
        // whereas the simulated branch sets success itself before building its host.
        return create_libusb_host(status);
    }
    *status = Status::kInvalid;
    return nullptr;
}

}  // namespace irvos::usbhost
