// Opening a plug-in library: only a file that no one but its owner can change is run. The
// library must be named by an absolute path to a regular file in a folder, each owned by root or
// by the user running this process and writable by no group and no other user (a folder reached
// through a symbolic link is the one checked, and a symbolic link as the file counts only in
// such a folder and to a file in such a folder); anything else is refused.
#pragma once

#include <cstddef>

#include "platform/plugins/plugin_files.h"

namespace irvos::tracker {

inline constexpr size_t kPluginReasonSize = 160;

// The opened library (all symbols bound at once, none made global), or none with the reason in
// `reason`. The file is checked and loaded through one open descriptor, so it cannot be swapped
// between the two; the library keeps a descriptor of its own for as long as it is mapped, so that
// a plug-in opened later, from another file, can never be handed this one instead.
irvos::plugins::Library open_plugin_library(const char* path, char (&reason)[kPluginReasonSize]);

}  // namespace irvos::tracker
