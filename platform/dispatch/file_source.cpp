// File-system event sources: a reader thread per source waits on its own inotify instance,
// decides which events count, and submits one coalesced handler run to the source's queue.
#include "platform/dispatch/file_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/internal/coalesced_job.h"
#include "platform/dispatch/internal/queue_impl.h"
#include "platform/dispatch/internal/unique_fd.h"

namespace irvos::dispatch {

namespace {

using internal::CoalescedJob;
using internal::UniqueFd;

[[noreturn]] void throw_errno(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), "dispatch: " + what + " " + path.string());
}

constexpr std::uint32_t kFolderEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A file's writes are reported when their writer closes it: one writer's burst of writes (a
// database commit is several) is one event, however the reads of its events are split.
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE;

enum class Kind { file, folder };

// Owns the inotify instance of one source and turns its events into "something happened".
class Reader {
public:
    Reader(Kind kind, const std::filesystem::path& path, std::vector<std::string> companions = {})
        : kind_(kind), path_(path) {
        for (std::string& name : companions) {
            companions_.emplace_back(std::move(name), false);
        }
        inotify_ = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!inotify_.valid()) {
            throw_errno(errno, "cannot create an inotify instance for", path_);
        }
        stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop_.valid()) {
            throw_errno(errno, "cannot create the stop event for", path_);
        }
        if (kind_ == Kind::folder) {
            target_wd_ = add_watch(path_, kFolderEntryEvents | IN_ONLYDIR);
            return;
        }
        std::error_code error;
        if (std::filesystem::is_directory(path_, error)) {
            throw_errno(EISDIR, "cannot watch a folder as a file:", path_);
        }
        target_wd_ = add_watch(path_, kFileEvents);
        // The parent folder tells when another file takes the name (an atomic replace), and of
        // writes to the companions.
        name_ = path_.filename().string();
        const std::filesystem::path parent = path_.has_parent_path() ? path_.parent_path() : ".";
        folder_wd_ = add_watch(parent, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | (companions_.empty() ? 0 : kFileEvents));
    }

    // Waits for events until stop(); hands each batch that counts to the source.
    void run(CoalescedJob& job) {
        internal::name_this_thread("irvos-fswatch");
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                if (read_batch()) {
                    job.signal();
                }
            } else if (fds[0].revents != 0) {
                return;
            }
        }
    }

    void stop() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stop_.get(), &one, sizeof one);
    }

private:
    int add_watch(const std::filesystem::path& path, std::uint32_t mask) {
        const int wd = inotify_add_watch(inotify_.get(), path.c_str(), mask);
        if (wd < 0) {
            throw_errno(errno, "cannot watch", path);
        }
        return wd;
    }

    // Reads every event waiting; answers whether one of them counts.
    bool read_batch() {
        alignas(inotify_event) char buffer[4096];
        bool counted = false;
        for (;;) {
            const ssize_t got = read(inotify_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return counted;  // EAGAIN: drained
            }
            std::size_t offset = 0;
            while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
                inotify_event event;
                std::memcpy(&event, buffer + offset, sizeof event);
                const char* name = buffer + offset + sizeof event;
                const std::string_view entry = event.len > 0 ? std::string_view(name, strnlen(name, event.len)) : "";
                counted = counts(event, entry) || counted;
                offset += sizeof event + event.len;
            }
        }
    }

    bool counts(const inotify_event& event, std::string_view entry) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            return true;  // events were lost; assume one of them mattered
        }
        if (kind_ == Kind::folder) {
            return event.wd == target_wd_ && (event.mask & kFolderEntryEvents) != 0;
        }
        if (event.wd == target_wd_) {
            if ((event.mask & IN_IGNORED) != 0) {
                target_wd_ = -1;  // the file is gone; a new one under the name is watched anew
            }
            return counts_write(event.mask, modified_);
        }
        if (event.wd == folder_wd_ && entry == name_ && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            rewatch();
            return true;
        }
        if (event.wd == folder_wd_) {
            for (auto& [name, modified] : companions_) {
                if (entry == name) {
                    return counts_write(event.mask, modified);
                }
            }
        }
        return false;
    }

    // A write counts when its writer closes the file.
    static bool counts_write(std::uint32_t mask, bool& modified) {
        modified = modified || (mask & IN_MODIFY) != 0;
        if ((mask & IN_CLOSE_WRITE) != 0 && modified) {
            modified = false;
            return true;
        }
        return false;
    }

    // Moves the file watch to the file that now has the name.
    void rewatch() {
        const int wd = inotify_add_watch(inotify_.get(), path_.c_str(), kFileEvents);
        modified_ = false;  // the replacement itself is the event
        if (target_wd_ >= 0 && wd != target_wd_) {
            inotify_rm_watch(inotify_.get(), target_wd_);
        }
        target_wd_ = wd;  // -1 when the new file is already gone again
    }

    const Kind kind_;
    const std::filesystem::path path_;
    std::string name_;  // file sources: the watched file's name in its folder
    // File sources: names beside the file whose writes count, each with whether it was written
    // since a writer last closed it.
    std::vector<std::pair<std::string, bool>> companions_;
    UniqueFd inotify_;
    UniqueFd stop_;
    int target_wd_ = -1;  // the file or folder watched
    int folder_wd_ = -1;  // file sources: the parent folder
    bool modified_ = false;  // file sources: written since a writer last closed the file
};

}  // namespace

struct FileSource::Watch {
    Watch(Kind kind, const std::filesystem::path& path, Queue queue, std::vector<std::string> companions = {})
        : job(std::make_shared<CoalescedJob>(std::move(queue), Work{}, false)), reader(kind, path, std::move(companions)) {
        thread = std::thread([this] { reader.run(*job); });
    }
    ~Watch() {
        reader.stop();
        thread.join();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    std::shared_ptr<CoalescedJob> job;
    Reader reader;
    std::thread thread;  // runs reader.run until the Watch ends
};

FileSource::FileSource(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}

FileSource FileSource::watch_file(const std::filesystem::path& path, Queue queue, std::vector<std::string> companions) {
    return FileSource(std::make_unique<Watch>(Kind::file, path, std::move(queue), std::move(companions)));
}

FileSource FileSource::watch_folder(const std::filesystem::path& path, Queue queue) {
    return FileSource(std::make_unique<Watch>(Kind::folder, path, std::move(queue)));
}

FileSource::~FileSource() { cancel(); }

FileSource::FileSource(FileSource&& other) noexcept : watch_(std::move(other.watch_)) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    if (this != &other) {
        cancel();
        watch_ = std::move(other.watch_);
    }
    return *this;
}

void FileSource::set_event_handler(Work handler) {
    if (!handler) {
        throw std::invalid_argument("dispatch: empty handler given to a file-system source");
    }
    if (watch_) {
        watch_->job->set_work(std::move(handler));
    }
}

void FileSource::resume() {
    if (watch_) {
        watch_->job->start();
    }
}

void FileSource::cancel() {
    if (const std::unique_ptr<Watch> watch = std::move(watch_)) {
        watch->job->cancel();
    }  // the reader thread stops and is joined here
}

}  // namespace irvos::dispatch
