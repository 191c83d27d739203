// irvos-fwupgrade: the firmware upgrade library from the command line.
//
//   irvos-fwupgrade package FILE        the package's generation, platform type and firmware version
//   irvos-fwupgrade tracker URL         the same three of a tracker ("irvos-itp://IRVOS-<serial>",
//                                       "iet-tcp://<host>")
//   irvos-fwupgrade upgrade URL FILE    writes the package's firmware to the tracker
//
// An upgrade prints one progress line, "states:" followed by each state the library reports as
// it comes ("2 (upload started)" ...). Exit 0 on success, 1 when the library reports an error
// (its name and code go to standard error, with the library's log lines), 2 for a bad command
// line or a package file that cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vys/modules/fw_upgrade/internal/error_names.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: irvos-fwupgrade package FILE\n"
                 "       irvos-fwupgrade tracker URL\n"
                 "       irvos-fwupgrade upgrade URL FILE\n");
    return 2;
}

const char* state_name(irvos_fwupgrade_state_t state) {
    switch (state) {
        case IRVOS_FWUPGRADE_STATE_NORMAL:
            return "running normally";
        case IRVOS_FWUPGRADE_STATE_UPGRADE_MODE:
            return "upgrade mode";
        case IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED:
            return "upload started";
        case IRVOS_FWUPGRADE_STATE_TRANSFERRING:
            return "transferring";
        case IRVOS_FWUPGRADE_STATE_BUSY_WRITING:
            return "busy writing";
        case IRVOS_FWUPGRADE_STATE_FINISHED:
            return "finished";
        case IRVOS_FWUPGRADE_STATE_FAILED:
            return "failed";
        default:
            return "other";
    }
}

bool read_file(const char* path, std::vector<char>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "irvos-fwupgrade: cannot open %s\n", path);
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        std::fprintf(stderr, "irvos-fwupgrade: cannot read %s\n", path);
        return false;
    }
    return true;
}

int failed(irvos_fwupgrade_error_t error) {
    std::fprintf(stderr, "irvos-fwupgrade: error %s (%d)\n", irvos::fwupgrade::error_name(error),
                 static_cast<int>(error));
    return 1;
}

void print_metadata(const irvos_fwupgrade_metadata_t& metadata) {
    std::printf("generation:       %s\nplatform type:    %s\nfirmware version: %s\n", metadata.generation,
                metadata.platform_type, metadata.firmware_version);
}

void log_line(void*, const char* text) { std::fprintf(stderr, "%s\n", text); }

void print_state(irvos_fwupgrade_state_t state, int32_t, void*) {
    std::printf(" %d (%s)", static_cast<int>(state), state_name(state));
    std::fflush(stdout);
}

// A context for `url`, or null after the error was printed.
irvos_fwupgrade_context_t* open_tracker(const char* url, irvos_fwupgrade_error_t* error) {
    static const irvos_fwupgrade_custom_log_t kLog{nullptr, log_line};
    irvos_fwupgrade_context_t* context = nullptr;
    *error = irvos_fwupgrade_context_create(&context, url, nullptr, &kLog);
    if (*error != IRVOS_FWUPGRADE_ERROR_NO_ERROR && context != nullptr) {
        irvos_fwupgrade_context_destroy(context);
        context = nullptr;
    }
    return context;
}

int package(const char* path) {
    std::vector<char> bytes;
    if (!read_file(path, &bytes)) {
        return 2;
    }
    irvos_fwupgrade_metadata_t metadata{};
    const irvos_fwupgrade_error_t error = irvos_fwupgrade_get_package_metadata(bytes.data(), bytes.size(), &metadata);
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return failed(error);
    }
    print_metadata(metadata);
    return 0;
}

int tracker(const char* url) {
    irvos_fwupgrade_error_t error = IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    irvos_fwupgrade_context_t* context = open_tracker(url, &error);
    if (context == nullptr) {
        return failed(error);
    }
    irvos_fwupgrade_metadata_t metadata{};
    error = irvos_fwupgrade_get_eye_tracker_metadata(context, &metadata);
    irvos_fwupgrade_context_destroy(context);
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return failed(error);
    }
    print_metadata(metadata);
    return 0;
}

int upgrade(const char* url, const char* path) {
    std::vector<char> bytes;
    if (!read_file(path, &bytes)) {
        return 2;
    }
    irvos_fwupgrade_error_t error = IRVOS_FWUPGRADE_ERROR_NO_ERROR;
    irvos_fwupgrade_context_t* context = open_tracker(url, &error);
    if (context == nullptr) {
        return failed(error);
    }
    std::printf("states:");
    std::fflush(stdout);
    const fwupgrade_custom_state_receiver_t receiver{nullptr, print_state};
    error = irvos_fwupgrade_upgrade_firmware(context, bytes.data(), bytes.size(), &receiver);
    std::printf("\n");
    std::fflush(stdout);
    irvos_fwupgrade_context_destroy(context);
    if (error != IRVOS_FWUPGRADE_ERROR_NO_ERROR) {
        return failed(error);
    }
    std::printf("upgrade finished\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "package" && argc == 3) {
        return package(argv[2]);
    }
    if (command == "tracker" && argc == 3) {
        return tracker(argv[2]);
    }
    if (command == "upgrade" && argc == 4) {
        return upgrade(argv[2], argv[3]);
    }
    return usage();
}
