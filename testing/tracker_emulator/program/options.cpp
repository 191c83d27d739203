// Parsing the tracker-emulator program's command line.
#include "testing/tracker_emulator/program/options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace irvos::testing {
namespace {

// Succeeds only if the whole text is one number: "120x" stops at the x and is refused. In that
// case *out has already been set to 120, so a caller must not use it after false. from_chars also
// refuses leading spaces and a leading plus sign.
template <typename Number>
bool parse_number(std::string_view text, Number* out) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string usage() {
    return "usage: tracker-emulator [--serial S] [--run-dir DIR] [--tcp-address 127.x.y.z] [--rate HZ]\n"
           "                        [--clock-offset-us N] [--gaze-script FILE] [--head-sway SECONDS]\n"
           "  Emulates a tracker on the socket IRVOS-<serial> in the run folder (and on TCP 4455 and\n"
           "  UDP 4457 of a loopback address) until SIGTERM or SIGINT.\n"
           "  --rate              stream rows per second, 1 to 1200 (default 120)\n"
           "  --clock-offset-us   the tracker clock's offset from the host's monotonic clock\n"
           "  --gaze-script       lines \"left_x left_y left_validity right_x right_y right_validity\"\n"
           "  --head-sway         seconds for the user's head to move down and up once (default 0: still)\n";
}

// Works on a local copy that is moved to *options only at the end, so a failed call changes
// nothing but *error. When an option is repeated, the last value wins. Parsing goes on after
// --help, so a bad option later in the line still fails the call.
bool parse_options(int argc, const char* const* argv, ProgramOptions* options, std::string* error) {
    ProgramOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        std::string_view value;
        // Splits at the first equals sign only, so "--gaze-script=a=b" gives the value "a=b".
        const size_t equals = arg.find('=');
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        } else if (i + 1 < argc) {
            // Takes the next argument whatever it looks like: "--serial --rate" sets the serial to
            // "--rate". The increment keeps the loop from reading the value as an option.
            value = argv[++i];
        } else {
            *error = "missing value for " + std::string(arg);
            return false;
        }
        if (arg == "--serial") {
            o.serial = value;
            // The serial becomes part of the socket's file name in the run folder, where a slash
            // would split it into a path.
            if (o.serial.empty() || o.serial.find('/') != std::string::npos) {
                *error = "the serial must be a non-empty name without '/'";
                return false;
            }
        } else if (arg == "--run-dir") {
            o.run_dir = value;
        } else if (arg == "--tcp-address") {
            o.tcp_address = value;
        } else if (arg == "--rate") {
            // The range is written as a negated "inside" test because from_chars accepts "nan".
            // Every comparison with NaN is false, so this form refuses it, where "below 1 or above
            // 1200" would let it through.
            if (!parse_number(value, &o.rate_hz) || !(o.rate_hz >= 1.0 && o.rate_hz <= 1200.0)) {
                *error = "the rate must be a number of rows per second from 1 to 1200";
                return false;
            }
        } else if (arg == "--clock-offset-us") {
            // The target is a 64-bit integer: negative offsets parse, "1.5" stops at the dot and
            // is refused, and a value too large for the type is refused as well.
            if (!parse_number(value, &o.clock_offset_us)) {
                *error = "the clock offset must be a whole number of microseconds";
                return false;
            }
        } else if (arg == "--gaze-script") {
            o.gaze_script = value;
        } else if (arg == "--head-sway") {
            if (!parse_number(value, &o.head_sway_s) || !(o.head_sway_s >= 0.0 && o.head_sway_s <= 3600.0)) {
                *error = "the head sway must be a number of seconds from 0 to 3600";
                return false;
            }
        } else {
            *error = "unknown option " + std::string(arg);
            return false;
        }
    }
    *options = std::move(o);
    return true;
}

}  // namespace irvos::testing
