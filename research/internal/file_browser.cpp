/*
 * Reads a text file of tracker addresses, one per line, and passes those with an accepted scheme
 * to the found callback. The factory at the end opens the file, and the browser owns the handle
 * until its destructor closes it. Polling reads to the end without rewinding, so a later poll does
 * not repeat earlier lines.
 */
#include <cstring>
#include <string_view>

#include "research/internal/browsers.h"
#include "research/internal/logging.h"

namespace {

// What the file may name: trackers reached over the USB device service or the network. A plug-in
// library ("irvos-custom://") or anything else in a file is never loaded or connected to.
constexpr std::string_view kSearchedSchemes[] = {"irvos-itp://", "iet-tcp://"};
constexpr size_t kPieceSize = 1000;  // 999 characters and a terminator

bool is_searched_address(std::string_view text) {
    for (std::string_view scheme : kSearchedSchemes) {
        // substr clamps the count to the text's length, so a short text such as "iet" simply
        // compares unequal.
        if (text.substr(0, scheme.size()) == scheme) {
            return true;
        }
    }
    return false;
}

class FileBrowser : public EyeTrackerBrowser {
public:
    FileBrowser(found_callback_t found, std::FILE* file) : found_(found), file_(file) {}
    ~FileBrowser() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    FileBrowser(const FileBrowser&) = delete;
    FileBrowser& operator=(const FileBrowser&) = delete;

    IrvosResearchStatus poll(int32_t) override {
        // A failed fopen leaves null here; polling then finds nothing and still returns OK.
        if (file_ == nullptr) {
            return QALVO_STATUS_OK;
        }
        char piece[kPieceSize];
        while (std::fgets(piece, sizeof piece, file_) != nullptr) {
            const size_t length = std::strlen(piece);
            // A last line without a newline must keep its final character.
            if (length > 0 && piece[length - 1] == '\n') {
                piece[length - 1] = '\0';
            }
            // A blank line is empty by now, matches no scheme and is logged as skipped.
            if (is_searched_address(piece)) {
                found_(piece, kFileBrowserName);
            } else {
                log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR,
                            "File browser skipped \"%s\": not an irvos-itp:// or iet-tcp:// address", piece);
            }
        }
        return QALVO_STATUS_OK;
    }

private:
    found_callback_t found_;
    std::FILE* file_;
};

}  // namespace

std::unique_ptr<EyeTrackerBrowser> filebrowser_create(found_callback_t found, const char* path) {
    return std::make_unique<FileBrowser>(found, std::fopen(path, "r"));
}
