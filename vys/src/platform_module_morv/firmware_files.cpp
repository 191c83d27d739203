// The firmware folder and its packages, read through descriptors that were checked first, so
// what is read is what was checked.
#include "vys/src/platform_module_morv/firmware_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace irvos::platmod {
namespace {

// Closes the descriptor on every way out of its scope; a negative value means the open failed and
// is left alone. Copying is deleted because two holders would close the same number twice.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool trusted_owner_and_mode(const struct stat& status) {
    const bool owner = status.st_uid == 0 || status.st_uid == geteuid();
    // Mode 0644 passes; 0664 fails on the group bit and 0646 on the others bit, whoever the owner
    // is.
    return owner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FolderListing list_trusted_folder(const std::string& folder) {
    FolderListing listing;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return listing;
    struct stat status{};
    if (fstat(fd, &status) != 0 || !trusted_owner_and_mode(status)) {
        close(fd);
        listing.result = FolderListing::Result::kRefused;
        return listing;
    }
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));  // owns fd from here on
    if (dir == nullptr) {
        // A failed fdopendir leaves the descriptor with the caller, so it is closed here; after
        // success closedir does it.
        close(fd);
        return listing;
    }
    listing.result = FolderListing::Result::kRead;
    while (const dirent* entry = readdir(dir.get())) listing.names.emplace_back(entry->d_name);
    return listing;
}

PackageRead read_trusted_package(const std::string& path, std::vector<uint8_t>& bytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular file check
    // below then refuses it. O_NOFOLLOW makes a link as last path component fail with ELOOP.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return errno == ELOOP ? PackageRead::kRefused : PackageRead::kOpenFailed;
    struct stat status{};
    if (fstat(file.fd, &status) != 0) return PackageRead::kSizeFailed;
    if (!S_ISREG(status.st_mode) || !trusted_owner_and_mode(status)) return PackageRead::kRefused;
    try {
        bytes.assign(static_cast<size_t>(status.st_size), 0);
    } catch (...) {
        return PackageRead::kNoMemory;
    }
    size_t got = 0;
    // One read may return fewer bytes than asked, so it repeats from `got` until the size taken by
    // fstat is reached; bytes appended later are not read.
    while (got < bytes.size()) {
        const ssize_t n = read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return PackageRead::kSizeFailed;
        if (n == 0) break;  // the file shrank: what it holds now
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return PackageRead::kRead;
}

}  // namespace irvos::platmod
