// Folder scan: every entry of the run folder whose name holds "IRVOS-" is a tracker socket of
// the USB device service, reported as irvos-itp:// followed by the name from "IRVOS-" on.
#include <dirent.h>

#include <cstring>
#include <memory>

#include "modules/discovery/internal/steps.h"
#include "platform/paths/paths.h"

namespace irvos::discovery {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

constexpr std::string_view kSocketMarker = "IRVOS-";
constexpr std::string_view kSocketScheme = "irvos-itp://";

}  // namespace

discovery_error_t enumerate_IRVOSprefixed_pipe_urls(const discovery_custom_log_t& log,
                                                    discovery_url_receiver_t receiver, void* user_data,
                                                    int& counter) {
    // A folder that cannot be opened has no trackers in it; that is not an error.
    std::unique_ptr<DIR, DirCloser> dir(opendir(paths::run_dir().c_str()));
    if (!dir) {
        return DISCOVERY_ERROR_NO_ERROR;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const char* marker = std::strstr(entry->d_name, kSocketMarker.data());
        if (marker == nullptr) {
            continue;
        }
        std::string_view text(marker);
        if (text.back() == '\n') {
            text.remove_suffix(1);
        }
        if (!report_url(kSocketScheme, text, receiver, user_data, counter)) {
            log_failure(log, __LINE__, DISCOVERY_ERROR_INTERNAL, __func__);
            return DISCOVERY_ERROR_INTERNAL;
        }
    }
    return DISCOVERY_ERROR_NO_ERROR;
}

}  // namespace irvos::discovery
