// Termination requests (SIGTERM, SIGINT, SIGHUP) as ordinary work: the signals are blocked in
// every thread (block_termination_signals, before the first thread starts) and a small thread
// takes them from a signalfd and calls a handler, which hands the request to the main
// queue. No work runs in signal context at all.
#pragma once

#include <functional>
#include <thread>

#include "platform/usbhost/internal/fd.h"

namespace irvos::usbd {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and in every thread it starts
// afterwards. False (errno set) on failure.
bool block_termination_signals();

class SignalWatch {
public:
    // Calls `on_signal(signal number)` on the watch's thread for each termination signal.
    // valid() is false (errno set) when the signalfd cannot be made.
    explicit SignalWatch(std::function<void(int)> on_signal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool valid() const { return thread_.joinable(); }

private:
    void run();

    std::function<void(int)> on_signal_;
    usbhost::UniqueFd signals_;
    usbhost::UniqueFd stop_;
    std::thread thread_;
};

}  // namespace irvos::usbd
