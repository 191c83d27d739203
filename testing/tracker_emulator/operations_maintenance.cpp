// Maintenance: extensions, the custom command (echoed), diagnostics, power saving, remote wake,
// pausing, and persistent files kept in memory.
#include <array>

#include "testing/tracker_emulator/internal/command_session.h"
#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/operations.h"
#include "testing/tracker_emulator/internal/status_codes.h"

namespace irvos::testing {
namespace {

// A client cannot read a listing of more than ten names.
constexpr size_t kMaxFiles = 10;

// The id is looked up in the shared state first, and only a known one is then switched on for this
// session, so enabling an extension on one connection does not change the list itself.
uint32_t extension_enable(Request& r) {
    const uint32_t id = r.in.u32();
    const bool known = r.core.with_state([&](const TrackerState& s) {
        for (const Extension& e : s.extensions) {
            if (e.id == id) {
                return true;
            }
        }
        return false;
    });
    if (!known) {
        return status::kUnknownId;
    }
    r.session.enable_extension(id);
    return status::kOk;
}

// Shared by operations 1810 and 1820. The matches are collected before anything is written,
// because the count goes out ahead of the items and is known only after filtering: with three
// extensions of which one is enabled here, 1820 writes list(1) and a single extension, 1810 writes
// list(3) and all three.
void extension_list(Request& r, bool enabled_only) {
    std::vector<Extension> listed;
    r.core.with_state([&](const TrackerState& s) {
        for (const Extension& e : s.extensions) {
            if (!enabled_only || r.session.extension_enabled(e.id)) {
                listed.push_back(e);
            }
        }
    });
    r.out.list(static_cast<uint32_t>(listed.size()));
    for (const Extension& e : listed) {
        r.out.extension(e);
    }
}

uint32_t extensions_available(Request& r) {
    extension_list(r, false);
    return status::kOk;
}

uint32_t extensions_enabled(Request& r) {
    extension_list(r, true);
    return status::kOk;
}

uint32_t custom_command(Request& r) {
    r.out.blob(r.in.blob());
    return status::kOk;
}

// Both numbers are read only so that the request's fields are consumed and recorded; their values
// do not affect the answer.
uint32_t dump_images(Request& r) {
    r.in.u32();
    r.in.u32();
    return status::kOk;
}

uint32_t diagnostics_data(Request& r) {
    const uint32_t selector = r.in.u32();
    std::vector<uint8_t> data = r.core.with_state([](const TrackerState& s) { return s.diagnostics_data; });
    // With no data configured, the answer is a text built from the selector, so selector 7 yields
    // the bytes of "diagnostics 7". Configured data is returned as it is for every selector.
    if (data.empty()) {
        const std::string text = "diagnostics " + std::to_string(selector);
        data.assign(text.begin(), text.end());
    }
    r.out.blob(data);
    return status::kOk;
}

// Flag and On are template arguments, so each instantiation is a plain function that fits the
// operation table, and the lambda needs no capture. Setting a flag that already has the value
// succeeds too.
template <bool TrackerState::*Flag, bool On>
uint32_t switch_flag(Request& r) {
    r.core.with_state([](TrackerState& s) { s.*Flag = On; });
    return status::kOk;
}

// 3100: 1 pauses (no stream rows), 0 resumes.
uint32_t pause_state(Request& r) {
    const uint32_t state = r.in.u32();
    // Values from 2 up are refused before the state is touched, so the emulator stays paused or
    // running as it was.
    if (state > 1) {
        return status::kInvalidParameter;
    }
    r.core.with_state([&](TrackerState& s) { s.paused = state == 1; });
    return status::kOk;
}

uint32_t file_list(Request& r) {
    std::vector<std::string> names;
    r.core.with_state([&](const TrackerState& s) {
        for (const auto& [name, content] : s.files) {
            names.push_back(name);
        }
    });
    r.out.string_vector(names);
    return status::kOk;
}

uint32_t file_write(Request& r) {
    const std::string name = r.in.string();
    std::vector<uint8_t> content = r.in.blob();
    // Returns before anything is stored. A blob that fails to decode comes back empty, so going on
    // would replace an existing file's content with nothing.
    if (!r.in.ok()) {
        return status::kOk;
    }
    if (name.empty()) {
        return status::kInvalidParameter;
    }
    return r.core.with_state([&](TrackerState& s) {
        // Only a new name counts against the limit. With ten files stored, writing to one of them
        // again replaces its content, while an eleventh name fails and leaves the ten as they
        // were.
        if (s.files.count(name) == 0 && s.files.size() >= kMaxFiles) {
            return status::kOperationFailed;
        }
        s.files[name] = std::move(content);
        return status::kOk;
    });
}

// Answers with the name followed by the content. The output is written only once the file is
// found, so a refused read adds no fields to the answer.
uint32_t file_read(Request& r) {
    const std::string name = r.in.string();
    return r.core.with_state([&](const TrackerState& s) {
        auto it = s.files.find(name);
        if (it == s.files.end()) {
            return status::kInvalidParameter;
        }
        r.out.string(name);
        r.out.blob(it->second);
        return status::kOk;
    });
}

uint32_t file_erase(Request& r) {
    const std::string name = r.in.string();
    return r.core.with_state([&](TrackerState& s) {
        // erase returns the number of entries removed, so a name that was never written, or was
        // already erased, is refused as an invalid parameter.
        return s.files.erase(name) == 1 ? status::kOk : status::kInvalidParameter;
    });
}

constexpr std::array kOperations{
    Operation{1500, dump_images},
    Operation{1510, diagnostics_data},
    Operation{1800, extension_enable},
    Operation{1810, extensions_available},
    Operation{1820, extensions_enabled},
    Operation{3000, switch_flag<&TrackerState::power_save, true>},
    Operation{3010, switch_flag<&TrackerState::power_save, false>},
    Operation{3040, switch_flag<&TrackerState::remote_wake, true>},
    Operation{3050, switch_flag<&TrackerState::remote_wake, false>},
    Operation{3060, file_list},
    Operation{3070, file_write},
    Operation{3080, file_read},
    Operation{3090, file_erase},
    Operation{3100, pause_state},
    Operation{5000, custom_command},
};

}  // namespace

// The span points at a constant with static storage, so it stays valid for as long as the program
// runs.
std::span<const Operation> maintenance_operations() { return kOperations; }

}  // namespace irvos::testing
