/*
 * Runs the window controller against an emulated tracker, fake steps and a private database, and
 * moves simulated time for it. A test starts the tracker, prepares the database, launches the
 * controller with its arguments and then advances time until steps start or the application ends.
 * Shutting down goes the other way, with the tracker last, so that the device can end while its
 * tracker still exists.
 */
#include "apps/config/tests/config_fixture.h"


#include <QLineEdit>
#include <QPushButton>

#include "apps/config/new_profile_controller.h"
#include "apps/qt_support/testing/event_wait.h"
#include "kit/tests/kit_fixture.h"

namespace irvos::config::testing {

// GoogleTest finds this by argument lookup and prints a profile as "Zoe/0" in failure messages.
void PrintTo(const Stored& value, std::ostream* out) { *out << value.name << "/" << value.correction; }

// folder_ is declared before database_, so the folder exists when the database is created in it.
ConfigTest::ConfigTest() : database_(PersistenceManager::create(folder_.database())) {}

ConfigTest::~ConfigTest() {
    closeController();
    window_.reset();
    irvos::qt::testing::processPendingEvents();
    tracker_.reset();
}

const PersistenceManager::Bytes& ConfigTest::calibrationBlob() {
    static const PersistenceManager::Bytes blob{'I', 'R', 'V', 'O', 'S', 'C', 'A', 'L', 1, 2, 3, 4, 5, 6, 7, 8};
    return blob;
}

void ConfigTest::startTracker(bool unixSocket, const std::string& tcpAddress) {
    irvos::testing::TrackerEmulatorConfig config;
    config.serial = kSerial;
    config.unix_socket = unixSocket;
    config.tcp_address = tcpAddress;
    config.state.calibration = calibrationBlob();
    tracker_ = std::make_unique<irvos::testing::TrackerEmulator>(std::move(config));
    std::string error;
    // ASSERT_TRUE leaves only this function; the calling test goes on with the failure recorded.
    ASSERT_TRUE(tracker_->start(&error)) << error;
}

std::vector<std::string> ConfigTest::withUrl(const std::string& flow) const {
    // Needs a tracker started by startTracker(), because tracker_ is null until then.
    return {flow, "--url", tracker_->itp_url()};
}

void ConfigTest::launch(std::vector<std::string> arguments, std::set<std::string> withoutView) {
    // The two real-step flags are read here, so a test has to set them before launching.
    steps_ = std::make_unique<FakeSteps>(clock_, frames_, std::move(withoutView), realCalibrationSteps_,
                                         realDisplaySetup_);
    window_ = std::make_unique<ConfigWindow>();
    window_->resize(800, 600);
    window_->show();
    controller_ = WindowController::create(std::move(arguments),
                                           {*window_, *steps_, clock_, frames_, screens_, folder_.database()});
    controller_->awakeFromNib();
    irvos::qt::testing::processPendingEvents();
}

bool ConfigTest::advanceUntil(const std::function<bool()>& done, double limit, double step) {
    for (double elapsed = 0; elapsed < limit; elapsed += step) {
        // Events and the condition come before the clock moves, so a condition that already holds
        // takes no time. The step must be positive, or the loop cannot reach its limit.
        irvos::qt::testing::processPendingEvents();
        if (done()) {
            return true;
        }
        clock_.advance(step);
        frames_.tick();
    }
    irvos::qt::testing::processPendingEvents();
    return done();
}

void ConfigTest::advance(double seconds, double step) {
    // Time passes in whole steps: 0.6 s at 0.25 s a step moves the clock by 0.75 s.
    advanceUntil([] { return false; }, seconds, step);
}

bool ConfigTest::startedCount(std::size_t count, double limit) {
    return advanceUntil([this, count] { return steps_->started.size() >= count; }, limit);
}

void ConfigTest::playThrough(std::size_t from, const std::string& newProfileName) {
    std::size_t handled = from;
    while (advanceUntil([&] { return started().size() > handled || terminationRequested(); }, 10.0)) {
        if (started().size() <= handled) {
            return;  // ended
        }
        // The name is copied and counted as handled before it is answered, since answering can
        // start the next step and make the list grow.
        const std::string step = started()[handled++];
        if (step == "display setup") {
            steps_->displaySetup->accept();
        } else if (step == "position guide") {
            steps_->positionGuide->finish();
        } else if (step == "new profile") {
            steps_->newProfile->profileNameField()->setText(QString::fromStdString(newProfileName));
            steps_->newProfile->acceptButton()->click();
        } else if (step == "test") {
            // A failed calibration gets no answer, only a wait for what follows; other names not
            // listed above are finished as successful calibrations.
            return;
        } else if (step != "calibration failed") {
            steps_->calibration->finish(true);
        }
    }
}

void ConfigTest::makeActive(const Stored& profile) {
    database_->createProfile(profile.name, profile.correction);
    ASSERT_GT(database_->setActiveProfile(Profile(profile.name, profile.correction)), 0);
}

void ConfigTest::storeDisplay(std::int64_t displayId) {
    // Stored under kSerial, so it applies to the tracker that startTracker() emulates.
    ASSERT_GT(database_->setSelectedDisplayForTracker(kSerial, displayId, 527, 296, 0.0f), 0);
}

std::optional<Stored> ConfigTest::activeProfile() const {
    const auto active = database_->getActiveProfile();
    return active ? std::optional<Stored>(Stored{active->name(), active->correction()}) : std::nullopt;
}

std::optional<PersistenceManager::Bytes> ConfigTest::calibrationFor(const Stored& profile, std::int64_t display) const {
    return database_->getCalibrationFor(profile.name, profile.correction, kSerial, display);
}

void ConfigTest::execute(const std::string& sql) const { folder_.execute(sql); }

void ConfigTest::closeController() {
    // Lets the destructor call this again after a test has closed the controller itself.
    if (!controller_) {
        return;
    }
    // The device is reached through the controller, so it is taken before the controller goes.
    std::shared_ptr<VeyraDevice> device = controller_->device();
    controller_.reset();
    steps_.reset();
    if (device) {
        // The watch is set up while the device is still held; only then is this reference dropped
        // and the end awaited.
        const auto ended = irvos::testing::watch_end(*device);
        device.reset();
        EXPECT_TRUE(ended->wait());
    }
}

}  // namespace irvos::config::testing
