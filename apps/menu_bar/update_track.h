// The update track: which release line the update client follows, chosen by the one-line
// file "autoupdate" in the shared preferences folder. Applying it rewrites the feed address's
// file name to "appcast_<track>.xml".
#pragma once

#include <filesystem>

#include "platform/softwareupdate/software_update.h"

namespace irvos::menubar {

// "Irvos/Preferences/autoupdate" in the application-support folder.
std::filesystem::path updateTrackFile();

// Reads the track file and sets the updater's feed address to the address up to its first
// "appcast", then "appcast_", the track and ".xml". Leaves the address as it is when the file
// is missing or unreadable ("Unable to find auto update track file"), empty, names a track of
// other characters than letters, digits, '.', '_' and '-' (logged), or when the address holds
// no "appcast".
void applyUpdateTrack(softwareupdate::Updater& updater, const std::filesystem::path& trackFile = updateTrackFile());

}  // namespace irvos::menubar
