#include "apps/config/termination.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <mutex>

namespace irvos::config {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_failed{false};
std::mutex g_mutex;
std::function<void()> g_quitAction;  // guarded by g_mutex; empty: quit the Qt event loop

void quitEventLoop() {
    // Posted, so the request is safe from any thread and never runs inside the caller.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
}

}  // namespace

void terminateApplication() {
    if (g_requested.exchange(true)) {
        return;
    }
    std::function<void()> action;
    {
        const std::lock_guard lock(g_mutex);
        action = g_quitAction;
    }
    if (action) {
        action();
    } else {
        quitEventLoop();
    }
}

bool terminationRequested() { return g_requested.load(); }

void recordFailure() { g_failed.store(true); }

void failApplication() {
    recordFailure();
    terminateApplication();
}

int exitStatus() { return g_failed.load() ? 1 : 0; }

void setQuitAction(std::function<void()> action) {
    const std::lock_guard lock(g_mutex);
    g_quitAction = std::move(action);
}

void resetTerminationForTesting() {
    g_requested.store(false);
    g_failed.store(false);
}

}  // namespace irvos::config
