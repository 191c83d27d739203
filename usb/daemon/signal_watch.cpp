/*
 * Turns termination signals into plain function calls on one thread. The constructor opens a
 * signalfd for the signal set and an eventfd for stopping, and starts run() only when both are
 * valid. run() sleeps in poll until a signal leads to a handler call or the destructor's write
 * ends the loop. The signals must be blocked beforehand, because an unblocked one takes its normal
 * action instead of waiting in the signalfd.
 */
#include "usb/daemon/signal_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace irvos::usbd {
namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool block_termination_signals() {
    const sigset_t set = termination_signals();
    const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc != 0) {
        // pthread_sigmask returns its error number and does not set errno, so it is copied there
        // for the caller.
        errno = rc;
        return false;
    }
    return true;
}

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    const sigset_t set = termination_signals();
    signals_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    stop_.reset(eventfd(0, EFD_CLOEXEC));
    if (signals_.valid() && stop_.valid()) {
        thread_ = std::thread([this] { run(); });
    }
}

SignalWatch::~SignalWatch() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

void SignalWatch::run() {
    for (;;) {
        pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Stop is looked at first: when both descriptors are ready, the thread ends without
        // reading the pending signal.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        signalfd_siginfo info{};
        // The descriptor is non-blocking, so this empties the queue and then fails with EAGAIN,
        // which leads back to poll.
        while (read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            on_signal_(static_cast<int>(info.ssi_signo));
        }
    }
}

}  // namespace irvos::usbd
