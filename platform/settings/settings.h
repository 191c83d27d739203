// Settings that the system leaves to the installation: each library keeps its own table of
// `Setting` records (name, environment override, default, meaning), documented in
// docs/settings.md, instead of scattering literals through the code.
#pragma once

#include <string>

namespace irvos::settings {

struct Setting {
    const char* name;           // short name used in docs and log lines
    const char* env;            // environment variable that overrides the default
    const char* default_value;  // value when the variable is unset; may be empty
    const char* meaning;        // one sentence for the documentation
};

// The value of a setting: its environment variable when that is set (even to an empty
// text), otherwise its default.
std::string value(const Setting& setting);

// True when the setting's value is empty, which by convention switches its feature off.
bool is_off(const Setting& setting);

}  // namespace irvos::settings
