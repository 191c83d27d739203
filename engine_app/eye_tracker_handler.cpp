/*
 * Applies the stored display area and calibration to trackers. A start-up pass covers the trackers
 * listed then; afterwards two paths lead to the same per-tracker setup: a change in the run folder
 * lists the devices again and sets up only new URLs, and a database change sets up the known URLs
 * again, but only if the active profile differs. Both paths share the set of known URLs and the
 * cached profile, which have no lock, so the calls must stay on one thread. Problems are printed
 * and end only the step concerned.
 */
#include "engine_app/eye_tracker_handler.h"

#include "common/dispatch_utils.h"
#include "engine_app/engine_output.h"
#include "kit/veyra_device.h"
#include "kit/veyra_error.h"
#include "platform/access/local_endpoint.h"
#include "platform/dispatch/queue.h"
#include "src/api/irvos_capabilities.h"
#include "src/api/irvos_config.h"

using irvos::engine::print_line;

EyeTrackerHandler::EyeTrackerHandler(std::shared_ptr<VeyraApi> veyraApi,
                                     std::shared_ptr<PersistenceManager> persistenceManager,
                                     std::shared_ptr<SocketListener> socketListener)
    : veyraApi_(std::move(veyraApi)),
      persistenceManager_(std::move(persistenceManager)),
      socketListener_(std::move(socketListener)) {}

std::shared_ptr<EyeTrackerHandler> EyeTrackerHandler::init(std::shared_ptr<VeyraApi> veyraApi,
                                                           std::shared_ptr<PersistenceManager> persistenceManager,
                                                           std::shared_ptr<SocketListener> socketListener) {
    auto handler = std::make_shared<EyeTrackerHandler>(std::move(veyraApi), std::move(persistenceManager),
                                                       std::move(socketListener));
    // Every user's programs share the database, so it belongs to the endpoint group with mode
    // 0660 rather than being open to every local account.
    std::string warning;
    const irvos::access::EndpointAccess access =
        irvos::access::restrict_local_endpoint(PersistenceManager::databasePath(), &warning);
    if (access == irvos::access::EndpointAccess::kFailed) {
        print_line("Error setting file permissions on database: " + warning);
    } else if (access != irvos::access::EndpointAccess::kRestricted) {
        print_line(warning);
    }
    // The profile is read before the first refresh, because setup without one stops short of the
    // calibration, and later refreshes do not set up a tracker that is already known.
    handler->activeProfile_ = handler->persistenceManager_->getActiveProfile();
    handler->refreshDevices();
    return handler;
}

void EyeTrackerHandler::run() {
    // The callback holds a weak reference: the handler owns the listener, so a strong one kept
    // there would tie the two in a cycle. Both this and the subscription need the object to be
    // owned by a shared_ptr already, so neither could move into the constructor.
    std::weak_ptr<EyeTrackerHandler> weak = weak_from_this();
    auto changed = DispatchUtils::debounce(1000, irvos::dispatch::main_queue(), [weak] {
        if (auto self = weak.lock()) self->devicesChanged();
    });
    socketListener_->run(changed);
    persistenceManager_->subscribeConfigUpdates(shared_from_this());
}

void EyeTrackerHandler::devicesChanged() {
    print_line("Device connected or disconnected");
    refreshDevices();
}

void EyeTrackerHandler::refreshDevices() {
    std::set<std::string> listed;
    try {
        listed = veyraApi_->listDevices();
    } catch (const VeyraError& error) {
        print_line(std::string("Error getting devices: ") + error.what());
        // The known set stays as it was, so a failed listing does not make every tracker look new
        // at the next one.
        return;
    }
    for (const std::string& url : listed) {
        // With A and B known and B and C listed, only C is set up; A drops out below and counts as
        // new when it returns. A tracker whose setup failed is remembered too, so a refresh does
        // not try it again while it stays listed.
        if (eyeTrackers_.count(url) == 0) setUpTracker(url);
    }
    eyeTrackers_ = std::move(listed);
}

void EyeTrackerHandler::configUpdated() {
    std::shared_ptr<const Profile> profile = persistenceManager_->getActiveProfile();
    if (profile == nullptr) {
        print_line("No active profile after config update");
        return;
    }
    // Only name and correction are compared, the two profile values used to look up a calibration;
    // with no profile held yet, whatever was read counts as a change.
    if (activeProfile_ != nullptr && activeProfile_->name() == profile->name() &&
        activeProfile_->correction() == profile->correction()) {
        print_line("The active profile did not change after config update");
        return;
    }
    activeProfile_ = std::move(profile);
    for (const std::string& url : eyeTrackers_) setUpTracker(url);
}

void EyeTrackerHandler::setUpTracker(const std::string& url) {
    print_line("Setting up connected tracker " + url);
    std::shared_ptr<VeyraDevice> device;
    try {
        device = VeyraDevice::create(veyraApi_, url);
    } catch (const VeyraError&) {
        print_line("Unable to create connection to " + url);
        return;
    }
    const std::string serial = device->info().serialNumber;
    std::shared_ptr<const BasicDisplayArea> display = persistenceManager_->getSelectedDisplayFor(serial);
    if (display == nullptr) {
        print_line("Eye tracker has no set display area");
        return;
    }
    // A tracker whose display area is not writable keeps its own and still goes on to the
    // calibration; a failed query or a failed write ends the setup.
    irvos_supported_t writable = 0;
    if (irvos_capability_supported(device->context(), IRVOS_CAPABILITY_DISPLAY_AREA_WRITABLE, &writable) !=
        IRVOS_ERROR_NO_ERROR) {
        print_line("Unable to get display area writable capability");
        return;
    }
    if (writable == 1) {
        try {
            device->setDisplayArea(static_cast<float>(display->width()), static_cast<float>(display->height()),
                                   static_cast<float>(display->offsetX()));
        } catch (const VeyraError&) {
            print_line("Unable to set display area");
            return;
        }
    }
    if (activeProfile_ == nullptr) {
        print_line("No active profile to use for setting up eye tracker");
        return;
    }
    const std::optional<PersistenceManager::Bytes> calibration = persistenceManager_->getCalibrationFor(
        activeProfile_->name(), activeProfile_->correction(), serial, display->id());
    if (!calibration.has_value()) {
        print_line("Active profile has no calibration for this screen and eye tracker");
        return;
    }
    print_line("Setting calibration for Profile: " + activeProfile_->name() + " - " +
               std::to_string(activeProfile_->correction()) + ", ET: " + serial +
               ", Display: " + std::to_string(display->id()) + ".");
    if (irvos_calibration_apply(device->context(), calibration->data(), calibration->size()) != IRVOS_ERROR_NO_ERROR) {
        print_line("Unable to set calibration");
    }
}
