// Lets the Qt event loop run the main queue of the dispatch layer (docs/dispatch.md): while the
// bridge lives, work queued on irvos::dispatch::main_queue() from any thread runs on the GUI
// thread as a queued call on the application object. Make one right after the QApplication.
#pragma once

class QCoreApplication;

namespace irvos::qt {

class MainQueueBridge {
public:
    explicit MainQueueBridge(QCoreApplication& application);
    ~MainQueueBridge();  // removes the notifier; work still queued then waits for the next drain
    MainQueueBridge(const MainQueueBridge&) = delete;
    MainQueueBridge& operator=(const MainQueueBridge&) = delete;
};

}  // namespace irvos::qt
