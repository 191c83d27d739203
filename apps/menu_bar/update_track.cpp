/*
 * Points the updater at the feed of a track whose name is read from a text file. The text is
 * checked as UTF-8, trimmed, cut to its first line and tested for allowed characters before the
 * updater is asked for its current address. Every early return comes before setFeedAddress(), so a
 * refused track changes nothing.
 */
#include "apps/menu_bar/update_track.h"

#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "common/system_log.h"
#include "platform/paths/paths.h"

namespace irvos::menubar {
namespace {

constexpr char kFeedName[] = "appcast";

// Decodes each sequence instead of just matching bit patterns, so overlong forms, surrogates and
// points above 0x10FFFF are refused. Empty text passes.
bool isUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t point = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            point = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            point = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            point = byte & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by sequence length. The bytes C0 AF decode to 0x2F, below the 0x80 that two
        // bytes must reach, so they are refused.
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isTrackCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

std::filesystem::path updateTrackFile() {
    return irvos::paths::app_support_dir() / "Irvos" / "Preferences" / "autoupdate";
}

void applyUpdateTrack(softwareupdate::Updater& updater, const std::filesystem::path& trackFile) {
    std::error_code error;
    std::ifstream in;
    // With the error_code overload a missing path answers false instead of throwing.
    if (std::filesystem::is_regular_file(trackFile, error)) {
        in.open(trackFile, std::ios::binary);
    }
    std::string text;
    if (in.is_open()) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in.is_open() || in.bad() || !isUtf8(text)) {
        irvos::common::write_system_log(LOG_ERR, "Unable to find auto update track file");
        return;
    }
    const auto first = std::find_if_not(text.begin(), text.end(), isWhiteSpace);
    // base() turns the reverse position into one past the last visible character. For blank text
    // it is the beginning while `first` is the end, so the test below returns.
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isWhiteSpace).base();
    if (first >= last) {
        return;
    }
    std::string track(first, last);
    track = track.substr(0, track.find('\n'));
    // The track becomes part of an address: anything but a plain name is refused, and the
    // feed address stays as it is instead of being dropped.
    if (!std::all_of(track.begin(), track.end(), isTrackCharacter)) {
        irvos::common::write_system_log(
            LOG_ERR, "Ignoring auto update track: only letters, digits, '.', '_' and '-' are allowed");
        return;
    }
    const std::optional<std::string> address = updater.feedAddress();
    if (!address) {
        return;
    }
    const size_t marker = address->find(kFeedName);
    if (marker == std::string::npos) {
        return;
    }
    // Text after the marker is dropped: "feeds/appcast.xml" with track "beta" becomes
    // "feeds/appcast_beta.xml". Applying "rc" to that gives "feeds/appcast_rc.xml", so tracks do
    // not pile up.
    updater.setFeedAddress(address->substr(0, marker) + kFeedName + "_" + track + ".xml");
}

}  // namespace irvos::menubar
