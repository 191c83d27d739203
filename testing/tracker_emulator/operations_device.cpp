// Device information and settings: protocol version, unit information, properties, status,
// capabilities, configuration keys, track box, display area, lens, frequencies, name, low-blink
// and illumination modes, geometry mounting, combined gaze factor.
#include <array>
#include <cmath>

#include "testing/tracker_emulator/internal/command_session.h"
#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/operations.h"
#include "testing/tracker_emulator/internal/status_codes.h"

namespace irvos::testing {
namespace {

// The extension that the low-blink operations need on the connection.
constexpr uint32_t kLowBlinkExtension = 1;

// 1000: the highest offered version up to the tracker's own.
uint32_t protocol_version(Request& r) {
    const std::vector<uint32_t> offered = r.in.u32_vector();
    const uint32_t own = r.core.config().protocol_version;
    // Needed beside chosen, because 0 could itself be an offered version and so cannot stand for
    // "none".
    bool found = false;
    uint32_t chosen = 0;
    for (uint32_t v : offered) {
        // With an own version of 4 and 1, 9, 3 offered, 1 is taken, 9 is skipped as too high and 3
        // replaces 1. The order of the offer and duplicates make no difference. An empty offer, or
        // one with only higher versions, ends in the unsupported status.
        if (v <= own && (!found || v > chosen)) {
            chosen = v;
            found = true;
        }
    }
    if (!found) {
        return status::kUnsupportedOperation;
    }
    r.out.u32(chosen);
    return status::kOk;
}

// 1420: serial number, model, generation, firmware version.
uint32_t unit_information(Request& r) {
    const TrackerEmulatorConfig& c = r.core.config();
    r.out.string(c.serial);
    // Without a configured model the first five characters of the serial number stand in; a
    // shorter serial number is used whole.
    r.out.string(c.model.empty() ? c.serial.substr(0, 5) : c.model);
    r.out.string(c.generation);
    // Asked from the core for each answer, unlike the other three, which come from the
    // configuration.
    r.out.string(r.core.firmware_version());
    return status::kOk;
}

// The map yields its keys in ascending order, so the same values always go out in the same order.
// No count is written here; a caller whose answer needs one writes it first.
void key_values(FieldWriter& out, const std::map<uint32_t, std::string>& values) {
    for (const auto& [key, value] : values) {
        out.key_value(key, value);
    }
}

// 1330: key/value nodes without a list.
uint32_t properties(Request& r) {
    r.core.with_state([&](const TrackerState& s) { key_values(r.out, s.properties); });
    return status::kOk;
}

// 1490: as 1330; keys 1 (power save), 3 (paused) and 8 (calibrating) follow the tracker.
uint32_t device_status(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        // A copy, so the live values below replace whatever is stored under keys 1, 3 and 8 in
        // this answer only, and s.status stays as it was set.
        std::map<uint32_t, std::string> values = s.status;
        values[1] = s.power_save ? "true" : "false";
        values[3] = s.paused ? "true" : "false";
        values[8] = s.calibrating ? "true" : "false";
        key_values(r.out, values);
    });
    return status::kOk;
}

// 1350: a list of key/value nodes.
uint32_t capabilities(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        // The list node carries the number of entries and has to come ahead of them.
        r.out.list(static_cast<uint32_t>(s.capabilities.size()));
        key_values(r.out, s.capabilities);
    });
    return status::kOk;
}

// 1310: one configuration key with its value.
uint32_t config_key(Request& r) {
    const std::string name = r.in.string();
    return r.core.with_state([&](const TrackerState& s) {
        auto it = s.config_keys.find(name);
        // An unknown name is refused before anything is written to the answer. A known one is sent
        // back together with its value.
        if (it == s.config_keys.end()) {
            return status::kUnknownId;
        }
        r.out.config_key(name, it->second);
        return status::kOk;
    });
}

uint32_t track_box(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        // The points go out in stored order with no count ahead of them.
        for (const Point3& p : s.track_box) {
            r.out.point3d(p);
        }
    });
    return status::kOk;
}

uint32_t display_area_get(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        // The same corner order as display_area_set reads, so an answer can be matched corner by
        // corner with what was set.
        r.out.point3d(s.display_area.top_left);
        r.out.point3d(s.display_area.top_right);
        r.out.point3d(s.display_area.bottom_left);
    });
    return status::kOk;
}

// 1440: three corners, then a list node (no items, attribute 12345).
uint32_t display_area_set(Request& r) {
    DisplayArea area;
    area.top_left = r.in.point3d();
    area.top_right = r.in.point3d();
    area.bottom_left = r.in.point3d();
    // The value is not used, but the node has to be read so that a payload without it shows up in
    // the ok() check below.
    r.in.list();
    // The area is built aside and stored only when every field was read; a payload cut short
    // leaves the old area whole instead of mixing old and new corners.
    if (r.in.ok()) {
        r.core.with_state([&](TrackerState& s) { s.display_area = area; });
    }
    return status::kOk;
}

uint32_t display_area_writable(Request& r) {
    r.out.u32(r.core.with_state([](const TrackerState& s) { return s.display_area_writable; }));
    return status::kOk;
}

uint32_t lens_set(Request& r) {
    // The elements of a braced list are evaluated from left to right, so the first point on the
    // wire is lens[0]. Function arguments would not give that order.
    const std::array<Point3, 2> lens{r.in.point3d(), r.in.point3d()};
    if (r.in.ok()) {
        r.core.with_state([&](TrackerState& s) { s.lens = lens; });
    }
    return status::kOk;
}

uint32_t lens_get(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        r.out.point3d(s.lens[0]);
        r.out.point3d(s.lens[1]);
    });
    return status::kOk;
}

uint32_t lens_writable(Request& r) {
    r.out.u32(r.core.with_state([](const TrackerState& s) { return s.lens_writable; }));
    return status::kOk;
}

uint32_t output_frequency_get(Request& r) {
    // The same field that 1620 and 1660 set, so it shows the latest change made by either of them.
    r.out.f16(r.core.with_state([](const TrackerState& s) { return s.output_frequency_hz; }));
    return status::kOk;
}

// 1620: one of the listed frequencies becomes the stream rate.
uint32_t output_frequency_set(Request& r) {
    const float wanted = r.in.f16();
    return r.core.with_state([&](TrackerState& s) {
        for (float f : s.output_frequencies) {
            // A tolerance, because the wanted rate has been through the wire format and need not
            // equal the listed float exactly.
            if (std::fabs(f - wanted) < 0.01f) {
                // Stores the listed value, not the received one: a request for 59.995 with 60 in
                // the list sets exactly 60. The first entry within the tolerance wins, and a rate
                // not listed leaves the current one alone.
                s.output_frequency_hz = f;
                return status::kOk;
            }
        }
        return status::kInvalidParameter;
    });
}

uint32_t output_frequencies(Request& r) {
    r.core.with_state([&](const TrackerState& s) { r.out.f16_vector(s.output_frequencies); });
    return status::kOk;
}

// 1650: the current pair, companion first and frequency second, as the wire orders it.
uint32_t frequencies_get(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        // The cast drops any fraction, so a rate of 59.94 would be reported as 59.
        r.out.u32_pair(s.frequency_companion, static_cast<uint32_t>(s.output_frequency_hz));
    });
    return status::kOk;
}

// 1660: a listed pair (companion, frequency) becomes current.
uint32_t frequencies_set(Request& r) {
    const auto [companion, frequency] = r.in.u32_pair();
    return r.core.with_state([&](TrackerState& s) {
        for (const FrequencyPair& p : s.frequency_pairs) {
            // Both halves must match the same entry. With (1, 60) and (2, 120) listed, a request
            // for (1, 120) is refused and changes nothing.
            if (p.companion == companion && p.frequency_hz == frequency) {
                s.frequency_companion = companion;
                // Changes the rate that 1610 reports as well. The other way round, 1620 sets only
                // the rate and leaves the companion as it was.
                s.output_frequency_hz = static_cast<float>(frequency);
                return status::kOk;
            }
        }
        return status::kInvalidParameter;
    });
}

uint32_t frequencies_enumerate(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        // The number of pairs goes first, then each pair with the companion ahead of the
        // frequency, as in 1650.
        r.out.list(static_cast<uint32_t>(s.frequency_pairs.size()));
        for (const FrequencyPair& p : s.frequency_pairs) {
            r.out.u32_pair(p.companion, p.frequency_hz);
        }
    });
    return status::kOk;
}

uint32_t name_get(Request& r) {
    r.out.string(r.core.with_state([](const TrackerState& s) { return s.name; }));
    return status::kOk;
}

uint32_t name_set(Request& r) {
    std::string name = r.in.string();
    if (r.in.ok()) {
        r.core.with_state([&](TrackerState& s) {
            // A fixed name is kept without an error: the client still gets the ok status and
            // learns of it only by reading the name back.
            if (!s.name_fixed) {
                s.name = std::move(name);
            }
        });
    }
    return status::kOk;
}

uint32_t low_blink_get(Request& r) {
    // The extension counts per connection, while the mode is one value of the whole tracker. A
    // client without the extension can neither read nor set it, even if another connection has
    // enabled it.
    if (!r.session.extension_enabled(kLowBlinkExtension)) {
        return status::kExtensionRequired;
    }
    r.out.u32(r.core.with_state([](const TrackerState& s) { return s.low_blink_mode; }));
    return status::kOk;
}

uint32_t low_blink_set(Request& r) {
    // Read ahead of the extension check, so the argument is consumed whether or not the request is
    // refused.
    const uint32_t mode = r.in.u32();
    if (!r.session.extension_enabled(kLowBlinkExtension)) {
        return status::kExtensionRequired;
    }
    r.core.with_state([&](TrackerState& s) { s.low_blink_mode = mode; });
    return status::kOk;
}

uint32_t illumination_get(Request& r) {
    r.out.string(r.core.with_state([](const TrackerState& s) { return s.illumination_mode; }));
    return status::kOk;
}

uint32_t illumination_set(Request& r) {
    const std::string mode = r.in.string();
    return r.core.with_state([&](TrackerState& s) {
        for (const std::string& m : s.illumination_modes) {
            // The whole string must match, upper and lower case included. With an empty list of
            // modes every request is refused, and a refusal keeps the current mode.
            if (m == mode) {
                s.illumination_mode = mode;
                return status::kOk;
            }
        }
        return status::kInvalidParameter;
    });
}

uint32_t illumination_modes(Request& r) {
    r.core.with_state([&](const TrackerState& s) { r.out.string_vector(s.illumination_modes); });
    return status::kOk;
}

// 2110: guides, width, angle, external offset, internal offset.
uint32_t geometry_mounting(Request& r) {
    r.core.with_state([&](const TrackerState& s) {
        // The write order is the layout of the answer, since the fields carry no names; the two
        // offsets are points of the same form and only their position tells them apart.
        r.out.u32(s.geometry.guides);
        r.out.f16(s.geometry.width_mm);
        r.out.f16(s.geometry.angle_deg);
        r.out.point3d(s.geometry.external_offset_mm);
        r.out.point3d(s.geometry.internal_offset_mm);
    });
    return status::kOk;
}

uint32_t combined_gaze_factor_set(Request& r) {
    const uint32_t eyes = r.in.u32();
    // Kept as received, with no check against a list as the frequencies and illumination modes
    // have; 3170 hands the same number back.
    r.core.with_state([&](TrackerState& s) { s.combined_gaze_factor = eyes; });
    return status::kOk;
}

uint32_t combined_gaze_factor_get(Request& r) {
    r.out.u32(r.core.with_state([](const TrackerState& s) { return s.combined_gaze_factor; }));
    return status::kOk;
}

// find_operation compares the entries one by one, so their order does not matter for finding them,
// but each id must be unique across all families: this table is searched first and would hide a
// later entry with the same id. A handler that is not listed here cannot be reached.
constexpr std::array kOperations{
    Operation{1000, protocol_version},      Operation{1310, config_key},
    Operation{1330, properties},            Operation{1350, capabilities},
    Operation{1400, track_box},             Operation{1420, unit_information},
    Operation{1430, display_area_get},      Operation{1440, display_area_set},
    Operation{1460, display_area_writable}, Operation{1470, lens_set},
    Operation{1480, lens_get},              Operation{1485, lens_writable},
    Operation{1490, device_status},         Operation{1610, output_frequency_get},
    Operation{1620, output_frequency_set},  Operation{1630, output_frequencies},
    Operation{1650, frequencies_get},       Operation{1660, frequencies_set},
    Operation{1670, frequencies_enumerate}, Operation{1700, name_get},
    Operation{1710, name_set},              Operation{1920, low_blink_get},
    Operation{1930, low_blink_set},         Operation{2010, illumination_get},
    Operation{2020, illumination_set},      Operation{2030, illumination_modes},
    Operation{2110, geometry_mounting},     Operation{3160, combined_gaze_factor_set},
    Operation{3170, combined_gaze_factor_get},
};

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const Operation> device_operations() { return kOperations; }

}  // namespace irvos::testing
