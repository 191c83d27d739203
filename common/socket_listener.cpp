/*
 * Opens the folder watch on construction and holds events back until run installs a handler and
 * resumes the source, which happens at most once.
 */
#include "common/socket_listener.h"

#include <syslog.h>

#include <exception>
#include <optional>
#include <utility>

#include "common/system_log.h"
#include "platform/dispatch/file_source.h"
#include "platform/dispatch/queue.h"
#include "platform/paths/paths.h"

struct SocketListener::Watch {
    irvos::dispatch::FileSource source;
};

SocketListener::SocketListener() {
    // A failure ends here, so construction still succeeds and watch_ stays null, which run checks.
    try {
        watch_ = std::make_unique<Watch>(
            Watch{irvos::dispatch::FileSource::watch_folder(irvos::paths::run_dir(), irvos::dispatch::global_queue())});
    } catch (const std::exception& error) {
        irvos::common::write_system_log(LOG_ERR, std::string("Error watching the socket folder: ") + error.what());
    }
}

SocketListener::~SocketListener() = default;

void SocketListener::run(std::function<void()> callback) {
    if (started_ || watch_ == nullptr) {
        started_ = true;
        return;
    }
    started_ = true;
    // The handler holds the watcher (when it is shared), so a running watcher lives on.
    watch_->source.set_event_handler([self = weak_from_this().lock(), callback = std::move(callback)] {
        if (callback) {
            callback();
        }
    });
    // Resuming comes last, so that no event is delivered before the handler is in place.
    watch_->source.resume();
}
