// The window controller's flow: set-up at launch, the order of the steps, the guest profile,
// saving the calibration, and the exits.
#include <set>

#include "apps/config/alerts.h"
#include "apps/config/app_log.h"
#include "apps/config/window_controller.h"
#include "src/api/irvos_config.h"

namespace irvos::config {
namespace {

constexpr char kGuestProfileName[] = "Guest";
constexpr char kCouldNotConnect[] = "Could not connect to device.";
constexpr char kNoDevice[] = "No device found.";
constexpr char kNoDisplayToSaveFor[] = "Could not find a display to save the calibration to";
constexpr char kGuestCalibrationNotSaved[] = "Unable to create the Guest profile. The calibration was not saved.";

void calibrationReceiver(const void* data, size_t size, void* userData) {
    auto* bytes = static_cast<PersistenceManager::Bytes*>(userData);
    const auto* first = static_cast<const std::uint8_t*>(data);
    if (first != nullptr) {
        bytes->insert(bytes->end(), first, first + size);
    }
}

}  // namespace

void WindowController::exitWithAlert(const std::string& text) {
    // Logged, shown with "OK", then the application ends.
    showFatalAlert(text);
}

void WindowController::setUp() {
    lookFirstHalf();

    std::shared_ptr<VeyraApi> api;
    try {
        api = VeyraApi::create();
    } catch (const VeyraError&) {
        exitWithAlert(kCouldNotConnect);
        return;
    }

    std::string url;
    if (arguments_.size() >= 3 && arguments_[1] == "--url") {
        url = arguments_[2];
    } else {
        // Also "--url" without a URL: the trackers are listed.
        std::set<std::string> urls;
        try {
            urls = api->listDevices();
        } catch (const VeyraError&) {
            exitWithAlert(kCouldNotConnect);
            return;
        }
        if (urls.empty()) {
            exitWithAlert(kNoDevice);
            return;
        }
        url = *urls.begin();
    }

    try {
        device_ = VeyraDevice::create(api, url);
    } catch (const VeyraError&) {
        exitWithAlert(kCouldNotConnect);
        return;
    }
    watchConnection();

    lookSecondHalf();
    createStepControllers(device_);

    // Without a flow argument (or with an empty one) the test step runs.
    const std::string flow =
        arguments_.empty() || arguments_[0].empty() ? std::string("T") : flowLetters(arguments_[0]);
    config_ = FlowConfig::parse(flow);
    if (!config_) {
        failApplication();
        return;
    }
    startFlow();
}

void WindowController::startFlow() {
    if (terminationRequested() || !config_) {
        return;
    }
    if (config_->displaySetup) {
        // The only step of the flow: the other letters do nothing.
        showDisplaySetup([] { terminateApplication(); });
    } else if (config_->calibrate > 0) {
        if (config_->guestProfile) {
            guestProfile_ = selectGuestProfile();
        }
        runCalibrationFlow(config_->calibrate, unlessEnded<>([this] { finishFlow(); }));
    } else if (config_->testTracking) {
        showTest();
    }
    // Otherwise no step: the window stays empty until the user quits.
}

std::shared_ptr<const Profile> WindowController::selectGuestProfile() {
    if (auto active = persistenceManager_->getActiveProfile(); active && active->name() == kGuestProfileName) {
        return active;
    }
    std::shared_ptr<const Profile> guest;
    for (auto& profile : persistenceManager_->listProfiles()) {
        if (profile->name() == kGuestProfileName) {
            guest = std::move(profile);
            break;
        }
    }
    if (!guest) {
        if (persistenceManager_->createProfile(kGuestProfileName, Profile::kNoCorrection) <= 0) {
            appLog("Error - Unable to create Guest profile");
            return nullptr;
        }
        guest = std::make_shared<const Profile>(kGuestProfileName, Profile::kNoCorrection);
    }
    if (persistenceManager_->setActiveProfile(*guest) <= 0) {
        appLog("Error - Unable to select Guest profile");
    }
    return guest;
}

bool WindowController::needsDisplaySetup() const {
    // A stored display that is not connected counts as none: its calibration would otherwise be
    // filed under the main display, where the engine never looks for it.
    const std::optional<std::int64_t> active = displaySetupController_->activeDisplayId();
    const std::optional<DisplayInfo> selected = displaySetupController_->selectedDisplay();
    return !active || !selected || selected->id != *active;
}

void WindowController::runCalibrationFlow(int waves, Continuation continuation) {
    auto guideThenCalibrate = unlessEnded<>([this, waves, continuation] {
        transition(tabs_.positionGuide, unlessEnded<>([this, waves, continuation] {
                       positionGuide_->run(unlessEnded<>([this, waves, continuation] {
                           showCalibration(waves, [this, waves, continuation](bool success) {
                               calibrationFinished(success, waves, continuation);
                           });
                       }));
                   }));
    });
    if (needsDisplaySetup()) {
        showDisplaySetup(guideThenCalibrate);
    } else {
        guideThenCalibrate();
    }
}

void WindowController::calibrationFinished(bool success, int waves, Continuation continuation) {
    if (success) {
        saveCalibration(std::move(continuation));
        return;
    }
    showCalibrationFailed([this, waves, continuation](bool tryAgain) {
        if (tryAgain) {
            showCalibration(waves, [this, waves, continuation](bool again) {
                calibrationFinished(again, waves, continuation);
            });
        } else {
            // The user gave up on a failed calibration: nothing was saved.
            failApplication();
        }
    });
}

void WindowController::finishFlow() {
    if (config_ && config_->testTracking) {
        showTest();
    } else {
        terminateApplication();
    }
}

void WindowController::recalibrate(int waves) {
    showCalibration(waves, [this, waves](bool success) { recalibrationFinished(success, waves); });
}

void WindowController::recalibrationFinished(bool success, int waves) {
    if (success) {
        saveCalibration(unlessEnded<>([this] { showTest(); }));
        return;
    }
    showCalibrationFailed([this, waves](bool tryAgain) {
        if (tryAgain) {
            recalibrate(waves);
        } else {
            startFlow();
        }
    });
}

void WindowController::saveCalibration(Continuation continuation) {
    // The profile is decided here, once, and handed to the save: a profile that could not be
    // made active must not send the calibration to the one active before.
    if (config_ && config_->createNewProfile) {
        showNewProfile(std::move(continuation));
    } else if (config_ && config_->guestProfile) {
        if (guestProfile_) {
            saveCurrentCalibrationToProfile(*guestProfile_, std::move(continuation));
        } else {
            showAlert(kGuestCalibrationNotSaved);
            recordFailure();
            continuation();
        }
    } else if (const auto active = persistenceManager_->getActiveProfile()) {
        saveCurrentCalibrationToProfile(*active, std::move(continuation));
    } else {
        showNewProfile(std::move(continuation));
    }
}

void WindowController::saveCurrentCalibrationToProfile(const Profile& profile, Continuation continuation) {
    PersistenceManager::Bytes calibration;
    if (irvos_calibration_retrieve(device_->context(), &calibrationReceiver, &calibration) != IRVOS_ERROR_NO_ERROR) {
        showConnectionLostAlert();
        return;
    }
    // After an accept this is the display whose row was stored for the tracker, where the
    // engine looks for the calibration: the step refuses moves from the accept on.
    const std::optional<DisplayInfo> display = displaySetupController_->selectedDisplay();
    if (!display) {
        exitWithAlert(kNoDisplayToSaveFor);
        return;
    }
    if (persistenceManager_->setCalibrationFor(profile.name(), profile.correction(), device_->info().serialNumber,
                                               display->id, calibration) == 0) {
        showAlert("Unable to save the calibration for profile " + profile.description());
        recordFailure();  // the flow goes on, but the run did not do its job
    }
    if (continuation) {
        continuation();
    }
}

void WindowController::connectionStateChanged(bool isConnected) {
    if (!isConnected) {
        // Never waits for the GUI thread, which may be waiting for this device.
        showConnectionLostAlertAsync();
    }
}

void WindowController::showDisplaySetup(Continuation completion) {
    transition(tabs_.displaySetup, unlessEnded<>([this, completion] {
                   displaySetupController_->run(unlessEnded<>(completion));
               }));
}

void WindowController::showCalibration(int waves, std::function<void(bool)> completion) {
    transition(tabs_.calibration, unlessEnded<>([this, waves, completion] {
                   calibrationViewController_->runWithCountWaves(waves, unlessEnded<bool>(completion));
               }));
}

void WindowController::showCalibrationFailed(std::function<void(bool)> completion) {
    transition(tabs_.calibrationFailed, unlessEnded<>([this, completion] {
                   calibrationFailedViewController_->runWithCompletionHandler(unlessEnded<bool>(completion));
               }));
}

void WindowController::showNewProfile(Continuation continuation) {
    transition(tabs_.newProfile, unlessEnded<>([this, continuation] {
                   newProfileController_->run(unlessEnded<const Profile&>(
                       [this, continuation](const Profile& created) {
                           saveCurrentCalibrationToProfile(created, continuation);
                       }));
               }));
}

void WindowController::showTest() {
    transition(tabs_.testEyeTracking, unlessEnded<>([this] {
                   testEyeTrackingController_->run(unlessEnded<int>([this](int waves) { recalibrate(waves); }));
               }));
}

}  // namespace irvos::config
