// The iup listener on TCP port 4459 of a loopback address and its poll thread, which accepts
// connections and runs each one's session. Sessions live on that thread alone.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbhost/internal/fd.h"
#include "testing/tracker_emulator/internal/iup_session.h"

namespace irvos::testing {

class IupShared;

class IupServer {
public:
    explicit IupServer(std::shared_ptr<IupShared> shared);
    ~IupServer();  // stops
    IupServer(const IupServer&) = delete;
    IupServer& operator=(const IupServer&) = delete;

    // Listens on `address` (it must be 127.x.y.z) and starts the poll thread.
    bool start(const std::string& address, std::string* error);
    // Ends the poll thread and closes every connection and the listener.
    void stop();

private:
    void run();
    void accept_all();
    void close_session(size_t index);

    std::shared_ptr<IupShared> shared_;
    usbhost::UniqueFd listener_;
    usbhost::UniqueFd wake_fd_;
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<IupSession>> sessions_;  // poll thread only (after start, before stop)
    uint64_t next_id_ = 1;                               // poll thread only
    std::thread thread_;
};

}  // namespace irvos::testing
