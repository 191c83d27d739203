/*
 * Turns each notification from the dispatch layer into a queued call on the application object, so
 * the main queue drains from Qt's event loop.
 */
#include "apps/qt_support/main_queue_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/dispatch/main_loop.h"

namespace irvos::qt {

MainQueueBridge::MainQueueBridge(QCoreApplication& application) {
    irvos::dispatch::set_main_queue_notifier([app = &application] {
        QMetaObject::invokeMethod(app, [] { irvos::dispatch::drain_main_queue(); }, Qt::QueuedConnection);
    });
}

MainQueueBridge::~MainQueueBridge() { irvos::dispatch::set_main_queue_notifier({}); }

}  // namespace irvos::qt
