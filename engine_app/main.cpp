// irvos-engine: the background service that serves the trackers to applications over the local
// service socket and secure web sockets, and keeps each tracker set up for the user's display
// and active profile. Start-up builds its long-lived objects in a fixed order on the main
// thread, then gives the main thread to the run loop; the objects live until the process ends.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/crash_reporter.h"
#include "common/persistence_manager.h"
#include "common/socket_listener.h"
#include "engine_app/engine_bootstrapper.h"
#include "engine_app/engine_output.h"
#include "engine_app/eye_tracker_handler.h"
#include "engine_app/termination.h"
#include "kit/veyra_api.h"
#include "kit/veyra_error.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/paths/paths.h"
#include "src/api/irvos_api.h"

using irvos::engine::print_line;

int main() {
    irvos::engine::remove_socket_on_termination(irvos::paths::service_socket_dir() / "veyraservices");
    const std::string engineFolder = irvos::paths::engine_dir().string();
    print_line("Starting Irvos Engine from " + engineFolder);

    CrashReporter::start(IRVOS_ENGINE_APP_ID);

    irvos_version_t version{};
    irvos_get_api_version(&version);
    print_line("Api version: " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
               std::to_string(version.revision) + "." + std::to_string(version.build));

    std::shared_ptr<PersistenceManager> persistenceManager;
    try {
        persistenceManager = PersistenceManager::create(PersistenceManager::databasePath());
        persistenceManager->createDatabase();
    } catch (const std::exception& error) {
        // The reason may not name the file (a missing folder), and a FIFO beside it is named
        // only by the reason: both are told.
        print_line("Unable to create database: " + PersistenceManager::databasePath() + ": " + error.what());
        return 1;
    }

    std::shared_ptr<VeyraApi> veyraApi;
    try {
        veyraApi = VeyraApi::create();
    } catch (const VeyraError&) {
        print_line("Unable to create veyra api");
        return 1;
    }

    auto socketListener = std::make_shared<SocketListener>();
    std::shared_ptr<EyeTrackerHandler> handler =
        EyeTrackerHandler::init(veyraApi, persistenceManager, socketListener);
    handler->run();

    std::shared_ptr<EngineBootstrapper> bootstrapper = EngineBootstrapper::init(engineFolder);

    const std::optional<bool> webSockets = persistenceManager->getFeatureEnabled("web_sockets");
    if (webSockets.has_value() && !*webSockets) {
        print_line("Web sockets disabled.");
    } else {
        irvos::dispatch::global_queue().async([bootstrapper] { bootstrapper->startWebSocketServer(); });
        irvos::dispatch::global_queue().async([] { startSocketServer(); });
    }

    print_line("starting runloop");
    irvos::dispatch::run_main_loop();
    print_line("runloop ended!");
    return 0;
}
