// The display list given by the setting: parsed whole, or refused whole with the reason, so a
// typing mistake never yields a list that silently lacks a display.
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <system_error>

#include "platform/displays/internal/backends.h"

namespace irvos::displays::internal {
namespace {

// Text is cut twice by split, at ';' into entries and at ',' into fields, and each field fills in
// the Display being built for its entry. The pieces passed around are views into the caller's
// text, valid only as long as that text; names and error messages are copied out of it. The first
// bad field or entry returns through refused, which leaves behind the displays gathered so far.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits `text` at `separator`; each part trimmed.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // There is one part more than there are separators, and empty parts are kept: "id=7;" gives
    // "id=7" and "", and empty text gives one empty part. Callers decide what an empty part means.
    std::vector<std::string_view> parts;
    for (;;) {
        const auto end = text.find(separator);
        parts.push_back(trimmed(text.substr(0, end)));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

// The whole text must be used up, so "12a" fails. from_chars takes no minus sign for an unsigned
// type and reports 4294967296 as out of range. It does not know the 0x prefix, so that is cut off
// first; a bare "0x" stays decimal, stops at the x and fails.
bool parse_id(std::string_view text, std::uint32_t* id) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *id, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

// from_chars also reads "nan" and "inf" as numbers, hence the isfinite check. Negative values
// pass, as a display may lie left of or above the origin.
bool parse_number(std::string_view text, double* value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty() &&
           std::isfinite(*value);
}

Listing refused(const std::string& reason) {
    return Listing{{}, std::string("display list setting ") + kDisplayList.env + ": " + reason};
}

}  // namespace

Listing list_from_text(std::string_view text) {
    Listing listing;
    std::set<std::uint32_t> ids;
    bool primary_given = false;
    for (const std::string_view entry : split(text, ';')) {
        // A closing ';' or a doubled one is allowed. Text of separators and blanks alone therefore
        // gives an empty listing without an error.
        if (entry.empty()) {
            continue;
        }
        Display display;
        // 0 is a valid id and also the default, so only a flag can tell that the id is missing.
        bool has_id = false;
        for (const std::string_view field : split(entry, ',')) {
            if (field == "primary") {
                if (primary_given) {
                    return refused("more than one display is primary");
                }
                display.primary = primary_given = true;
                continue;
            }
            const auto equals = field.find('=');
            const std::string_view key = trimmed(field.substr(0, equals));
            const std::string_view value = equals == std::string_view::npos ? "" : trimmed(field.substr(equals + 1));
            // An empty field ends here too: unlike a closing ';', the closing comma of "id=1,"
            // refuses the list.
            if (equals == std::string_view::npos) {
                return refused("\"" + std::string(field) + "\" is not key=value");
            }
            if (key == "id") {
                if (!parse_id(value, &display.id)) {
                    return refused("id \"" + std::string(value) + "\" is not a number from 0 to 4294967295");
                }
                has_id = true;
                continue;
            }
            if (key == "name") {
                display.output = std::string(value);
                continue;
            }
            double* target = key == "x"           ? &display.x
                             : key == "y"         ? &display.y
                             : key == "width"     ? &display.width
                             : key == "height"    ? &display.height
                             : key == "width_mm"  ? &display.width_mm
                             : key == "height_mm" ? &display.height_mm
                                                  : nullptr;
            if (target == nullptr) {
                return refused("unknown field \"" + std::string(key) + "\"");
            }
            if (!parse_number(value, target)) {
                return refused(std::string(key) + " \"" + std::string(value) + "\" is not a number");
            }
        }
        if (!has_id) {
            return refused("a display without id: \"" + std::string(entry) + "\"");
        }
        // Numbers are compared, not their spelling, so "1" and "0x1" clash.
        if (!ids.insert(display.id).second) {
            return refused("id " + std::to_string(display.id) + " is listed twice");
        }
        listing.displays.push_back(std::move(display));
    }
    // There is always a main display while any display is active.
    if (!primary_given && !listing.displays.empty()) {
        listing.displays.front().primary = true;
    }
    return listing;
}

}  // namespace irvos::displays::internal
