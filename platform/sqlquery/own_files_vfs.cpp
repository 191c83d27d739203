// SQLite opens, besides a database file, the files it keeps beside it under the database's name
// with "-journal", "-wal" and "-shm" added. Callers check those names before they connect, but
// whatever is put there between that check and SQLite's open (in a folder that a whole group
// may write) must neither hold the open for ever (a FIFO opened for reading waits for a writer)
// nor be written through (a link, or a second name of another file). Only the open itself can
// tell for sure, and SQLite's unix VFS opens by name with open(2). SQLite lets a program replace
// that call (xSetSystemCall); the replacement here opens the files of the databases connected
// through this VFS without following a link and without waiting, and gives them to SQLite only
// when they are regular files with no other name. The replacement serves the whole process, so
// it passes every other file (temporary files, folders, /dev/urandom) straight on.
//
// The VFS differs from SQLite's default in one more point: it resolves links in the folder of a
// database path, as the default does, but never the database file's own name, so that a link
// there is refused by the open rather than followed before it.
#include "platform/sqlquery/internal/own_files_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace irvos::sqlquery::internal {
namespace {

constexpr const char* kVfsName = "irvos-own-files";
constexpr std::array<std::string_view, 4> kSuffixes{"", "-journal", "-wal", "-shm"};

using OpenCall = int (*)(const char*, int, int);

struct State {
    sqlite3_vfs* base = nullptr;  // SQLite's unix VFS
    OpenCall system_open = nullptr;
    sqlite3_vfs vfs{};
    std::mutex mutex;
    std::set<std::string, std::less<>> databases;  // full paths, as the VFS hands them to open; guarded by mutex
};

State& state() {
    static State* const kState = new State();  // used by SQLite until the process ends
    return *kState;
}

// SQLite reports a refused open only as "unable to open database file"; the system's reason
// and the file are kept here for the thread that opened.
thread_local FailedOpen failed_open;

void note_failed_open(const char* path, int error) {
    failed_open.error = error;
    failed_open.path = path;
}

// Whether `path` is a database connected through this VFS or one of the files beside it.
bool is_guarded(std::string_view path) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    for (const std::string_view suffix : kSuffixes) {
        if (path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix &&
            s.databases.count(path.substr(0, path.size() - suffix.size())) != 0) {
            return true;
        }
    }
    return false;
}

int guarded_open(const char* path, int flags, int mode) {
    State& s = state();
    if (path == nullptr || !is_guarded(path)) {
        return s.system_open(path, flags, mode);
    }
    const int fd = s.system_open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) {
        const int error = errno;
        note_failed_open(path, error);
        errno = error;
        return fd;  // a link there: ELOOP
    }
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd, &info) != 0) {
        refusal = errno;
    } else if (!S_ISREG(info.st_mode) || info.st_nlink > 1) {
        refusal = EPERM;
    }
    if (refusal == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) {
            return fd;
        }
        refusal = errno;
    }
    ::close(fd);
    note_failed_open(path, refusal);
    errno = refusal;
    return -1;
}

int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    State& s = state();
    const std::string_view given(name);
    const size_t slash = given.rfind('/');
    const std::string file(slash == std::string_view::npos ? given : given.substr(slash + 1));
    if (file.empty() || file == "." || file == "..") {
        return s.base->xFullPathname(s.base, name, size, out);
    }
    std::string full;
    if (slash == 0) {
        full = "/";
    } else {
        const std::string folder(slash == std::string_view::npos ? std::string_view(".") : given.substr(0, slash));
        const int rc = s.base->xFullPathname(s.base, folder.c_str(), size, out);
        if (rc != SQLITE_OK && rc != SQLITE_OK_SYMLINK) {
            return rc;
        }
        full = out;
        if (full.empty() || full.back() != '/') {
            full += '/';
        }
    }
    full += file;
    if (full.size() + 1 > static_cast<size_t>(size)) {
        return SQLITE_CANTOPEN;
    }
    std::memcpy(out, full.c_str(), full.size() + 1);
    const std::lock_guard lock(s.mutex);
    s.databases.insert(std::move(full));
    return SQLITE_OK;
}

}  // namespace

const FailedOpen& last_failed_open() { return failed_open; }

void forget_open_error() { failed_open.error = 0; }

const char* own_files_vfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        State& s = state();
        s.base = sqlite3_vfs_find("unix");
        if (s.base == nullptr || s.base->iVersion < 3 || s.base->xGetSystemCall == nullptr) {
            throw std::runtime_error("SQLite has no unix VFS whose open can be replaced");
        }
        s.system_open = reinterpret_cast<OpenCall>(s.base->xGetSystemCall(s.base, "open"));
        s.vfs = *s.base;
        s.vfs.pNext = nullptr;
        s.vfs.zName = kVfsName;
        s.vfs.xFullPathname = &full_pathname;
        if (s.system_open == nullptr || sqlite3_vfs_register(&s.vfs, 0) != SQLITE_OK) {
            throw std::runtime_error("SQLite's open could not be replaced");
        }
        if (s.base->xSetSystemCall(s.base, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_open)) != SQLITE_OK) {
            sqlite3_vfs_unregister(&s.vfs);
            throw std::runtime_error("SQLite's open could not be replaced");
        }
    });
    return kVfsName;
}

}  // namespace irvos::sqlquery::internal
