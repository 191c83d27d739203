// Reading the firmware folder and its packages, each only when no one but root or the engine's
// user can have written it: the folder and every package must belong to one of them and be
// writable by neither group nor others; a package must be a regular file, not a link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace irvos::platmod {

// Owned by root or by this process's user, and writable by neither group nor others.
bool trusted_owner_and_mode(const struct stat& status);

// The names in a folder, in the order the file system lists them ("." and ".." included).
struct FolderListing {
    enum class Result { kRead, kAbsent, kRefused } result = Result::kAbsent;
    std::vector<std::string> names;
};
// kAbsent when the folder cannot be opened; kRefused when it is not trusted.
FolderListing list_trusted_folder(const std::string& folder);

enum class PackageRead { kRead, kOpenFailed, kSizeFailed, kRefused, kNoMemory };
// The whole file into `bytes`.
PackageRead read_trusted_package(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace irvos::platmod
