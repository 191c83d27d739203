/*
 * Looks a setting up in the environment on each call, so a changed variable counts at once; null
 * names and defaults are accepted.
 */
#include "platform/settings/settings.h"

#include <cstdlib>

namespace irvos::settings {

std::string value(const Setting& setting) {
    if (setting.env != nullptr) {
        if (const char* v = std::getenv(setting.env); v != nullptr) {
            return v;
        }
    }
    return setting.default_value != nullptr ? setting.default_value : "";
}

bool is_off(const Setting& setting) { return value(setting).empty(); }

}  // namespace irvos::settings
