// Checking, opening and closing plug-in libraries.
#include "modules/tracker/src/custom_tracker/plugin_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace irvos::tracker {
namespace {

void say(char (&reason)[kPluginReasonSize], const char* text) { std::snprintf(reason, sizeof reason, "%s", text); }

}  // namespace

irvos::plugins::Library open_plugin_library(const char* path, char (&reason)[kPluginReasonSize]) {
    reason[0] = '\0';
    // The checks every plug-in gets, of its folder and of the file.
    const irvos::plugins::Opened file = irvos::plugins::open_path(path);
    if (file.access != irvos::plugins::Access::kOpened) {
        say(reason, file.reason.c_str());
        return {};
    }
    // Loaded through the descriptor that was checked; the library keeps a duplicate of it.
    std::string why;
    irvos::plugins::Library library = irvos::plugins::load_library(file.descriptor.get(), RTLD_NOW | RTLD_LOCAL, &why);
    if (!library) say(reason, why.empty() ? "the loader refused it" : why.c_str());
    return library;
}

}  // namespace irvos::tracker
