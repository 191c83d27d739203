// Opening a plug-in library: only a file that no one but its owner can change is run. The
// library must be named by an absolute path to a regular file, owned by root or by the user
// running this process, and writable by no group and no other user; anything else is refused.
#pragma once

#include <cstddef>

namespace irvos::tracker {

inline constexpr size_t kPluginReasonSize = 160;

// The handle of the opened library (all symbols bound at once, none made global), or null with
// the reason in `reason`. The file is checked and loaded through one open descriptor, so it
// cannot be swapped between the two.
void* open_plugin_library(const char* path, char (&reason)[kPluginReasonSize]);

// The library's function of that name, or null when it exports none.
void* plugin_symbol(void* library, const char* name);

void close_plugin_library(void* library);

}  // namespace irvos::tracker
