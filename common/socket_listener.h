// Watches the run folder, where the USB device service creates and removes one socket per
// tracker, and calls back whenever an entry is created, removed or renamed there (any entry:
// callers list the trackers again). Writes into files there do not count.
#pragma once

#include <functional>
#include <memory>

class SocketListener : public std::enable_shared_from_this<SocketListener> {
public:
    // Opens the run folder ($IRVOS_RUN_DIR, default /var/run); delivers nothing yet. When the
    // folder cannot be watched, the reason is logged once and no callback ever comes.
    SocketListener();
    ~SocketListener();
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    // Installs `callback`, which runs on a thread of the global queue, and starts delivery.
    // Once per watcher: a later call is ignored. A running watcher held by std::shared_ptr
    // keeps itself alive until the process ends.
    void run(std::function<void()> callback);

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
    bool started_ = false;
};
