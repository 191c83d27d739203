/*
 * Handles termination signals on an ordinary thread: sigwait takes a signal that is blocked
 * everywhere, so the clean-up is not bound by the limits on what a signal handler may call.
 */
#include "engine_app/termination.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace irvos::engine {

void remove_socket_on_termination(std::filesystem::path socket) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, socket = std::move(socket)] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        // Only a socket: whatever else has taken the name is not the engine's.
        struct stat info {};
        if (::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(socket.c_str());
        // Unblocked in this thread with its default action restored, the raised signal ends the
        // whole process; still blocked, it would only stay pending.
        sigset_t taken;
        sigemptyset(&taken);
        sigaddset(&taken, signal);
        ::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        ::raise(signal);
    }).detach();
}

}  // namespace irvos::engine
