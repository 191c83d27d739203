// Keeps every connected tracker in line with the user's configuration: a newly listed tracker
// gets the display area of the display chosen for it and the active profile's calibration for
// that tracker and display; a change of the active profile in the database sets every known
// tracker up again. Runs entirely on the thread that calls it (the main queue in the engine).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "common/config_updated_delegate.h"
#include "common/persistence_manager.h"
#include "common/profile.h"
#include "common/socket_listener.h"
#include "kit/veyra_api.h"

class EyeTrackerHandler : public ConfigUpdatedDelegate, public std::enable_shared_from_this<EyeTrackerHandler> {
public:
    // Restricts the database file to the endpoint group, reads the active profile and sets up
    // every tracker listed now. Never fails; problems are printed.
    static std::shared_ptr<EyeTrackerHandler> init(std::shared_ptr<VeyraApi> veyraApi,
                                                   std::shared_ptr<PersistenceManager> persistenceManager,
                                                   std::shared_ptr<SocketListener> socketListener);

    // Connects the handler to the watcher of the run folder (debounced by 1000 ms on the main
    // queue) and to the database's change notification.
    void run();

    void configUpdated() override;
    // Lists the trackers and sets up those not listed at the last refresh.
    void refreshDevices();
    // Writes the chosen display's area and the active profile's calibration to one tracker.
    void setUpTracker(const std::string& url);
    // What the debounced watcher runs.
    void devicesChanged();

    const std::set<std::string>& eyeTrackers() const { return eyeTrackers_; }
    void setEyeTrackers(std::set<std::string> urls) { eyeTrackers_ = std::move(urls); }
    std::shared_ptr<const Profile> activeProfile() const { return activeProfile_; }
    void setActiveProfile(std::shared_ptr<const Profile> profile) { activeProfile_ = std::move(profile); }

    EyeTrackerHandler(std::shared_ptr<VeyraApi> veyraApi, std::shared_ptr<PersistenceManager> persistenceManager,
                      std::shared_ptr<SocketListener> socketListener);

private:
    std::shared_ptr<VeyraApi> veyraApi_;
    std::shared_ptr<PersistenceManager> persistenceManager_;
    std::shared_ptr<SocketListener> socketListener_;
    std::set<std::string> eyeTrackers_;
    std::shared_ptr<const Profile> activeProfile_;
};
