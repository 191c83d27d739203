// File-system event sources on inotify: watch one file for writes to its contents, or one
// folder for entries created, deleted or renamed in it, and run a handler on a queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/queue.h"

namespace irvos::dispatch {

// A source is created suspended: it observes events from creation, but runs its handler
// only after resume(). Events are coalesced: however many arrive while the handler is
// waiting or running, it runs once more afterwards, never twice at once (also on the global
// queue). Events seen while suspended lead to one run at resume().
class FileSource {
public:
    // Watches the file at `path` for writes to its contents. Writes count when their writer
    // closes the file, so one writer's burst (a database commit writes several pages) is one
    // event; a descriptor kept open reports nothing until it is closed. The file being
    // replaced (another file created or renamed onto the same name, as atomic saves do)
    // counts as a write and the watch moves on to the new file. Deletion alone does not count.
    // Throws std::system_error when the file cannot be watched (for example, it does not
    // exist).
    //
    // Writes to the files named `companions` in the same folder count as well, whether or not
    // they exist yet, in the same way (when their writer closes them); their creation,
    // replacement or deletion alone does not (a database's write-ahead log, which readers
    // create and remove).
    static FileSource watch_file(const std::filesystem::path& path, Queue queue,
                                 std::vector<std::string> companions = {});

    // Watches the folder at `path` for entries created, deleted or renamed in it (a socket
    // bound or unlinked there, any other file too); writes into files inside do not count.
    // Throws std::system_error when the folder cannot be watched.
    static FileSource watch_folder(const std::filesystem::path& path, Queue queue);

    ~FileSource();  // cancels
    FileSource(FileSource&&) noexcept;
    FileSource& operator=(FileSource&&) noexcept;  // cancels the source it replaces
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Installs or replaces the handler, which runs on the source's queue.
    void set_event_handler(Work handler);

    // Starts handler runs; a second resume does nothing.
    void resume();

    // Stops the source: after cancel() returns the watch is gone, no handler run starts, and a
    // run that was under way on another thread has finished (so the handler must not wait
    // for the thread that cancels). Releases the handler and the queue. Safe from inside the
    // handler, and more than once.
    void cancel();

private:
    struct Watch;
    explicit FileSource(std::unique_ptr<Watch> watch);

    std::unique_ptr<Watch> watch_;
};

}  // namespace irvos::dispatch
