// The window controller on an emulated tracker, with fake steps (the new-profile step is the
// real one), a database in a folder of the test's own, fake time for the fades and the two
// offscreen screens of the Qt test harness.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/config/config_window.h"
#include "apps/config/tests/app_fixture.h"
#include "apps/config/tests/fake_steps.h"
#include "apps/config/window_controller.h"
#include "apps/qt_support/screens.h"
#include "apps/qt_support/testing/manual_clock.h"
#include "apps/qt_support/testing/manual_frame_clock.h"
#include "apps/qt_support/testing/test_screens.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::config::testing {

inline constexpr char kSerial[] = "MRV40-000000321";
inline constexpr std::int64_t kMainDisplay = irvos::qt::testing::kMainDisplayId;
inline constexpr std::int64_t kSecondDisplay = irvos::qt::testing::kSecondDisplayId;

// A profile as the database holds it.
struct Stored {
    std::string name;
    std::int64_t correction = 0;
    friend bool operator==(const Stored&, const Stored&) = default;
};
void PrintTo(const Stored& value, std::ostream* out);

class ConfigTest : public AppTest {
protected:
    ConfigTest();
    ~ConfigTest() override;

    // The emulated tracker kSerial, whose calibration is calibrationBlob(); listening in the run
    // folder, or only on TCP at `tcpAddress` when `unixSocket` is false.
    void startTracker(bool unixSocket = true, const std::string& tcpAddress = "");
    static const PersistenceManager::Bytes& calibrationBlob();

    // The window and its controller for `arguments` (the command line after the program path),
    // set up as at launch. Steps named in `withoutView` have no view. With realCalibrationSteps_
    // the position guide, calibration and calibration-failed steps are the real ones.
    void launch(std::vector<std::string> arguments, std::set<std::string> withoutView = {});
    // The flow argument, "--url" and the tracker's URL.
    std::vector<std::string> withUrl(const std::string& flow) const;

    // Fake time: the clock moves on by `step` seconds at a time, each followed by one display
    // refresh and the events that are waiting, until `done()` or `limit` seconds passed.
    bool advanceUntil(const std::function<bool()>& done, double limit = 30.0, double step = 0.25);
    void advance(double seconds, double step = 0.25);
    // Until `count` steps have started (or the limit); answers whether they have.
    bool startedCount(std::size_t count, double limit = 30.0);
    const std::vector<std::string>& started() const { return steps_->started; }

    // Plays the user through the flow from the `from`th step on: accepts the display, is
    // positioned, calibrates successfully, names a new profile `newProfileName`. Stops at the
    // test step, at termination, or when nothing more starts within 10 s of fake time.
    void playThrough(std::size_t from = 0, const std::string& newProfileName = "Zoe");

    // The database file, as another program sees it.
    std::shared_ptr<PersistenceManager> database() const { return database_; }
    void makeActive(const Stored& profile);
    void storeDisplay(std::int64_t displayId);
    std::optional<Stored> activeProfile() const;
    // The calibration stored for the profile, the tracker's serial number and the display.
    std::optional<PersistenceManager::Bytes> calibrationFor(const Stored& profile, std::int64_t display) const;
    // Runs SQL on the database file.
    void execute(const std::string& sql) const;

    // Shuts the controller down and waits until its device has ended.
    void closeController();

    irvos::testing::TempRunDir runDir_;
    irvos::common::testing::TempFolder folder_;
    std::shared_ptr<PersistenceManager> database_;
    std::unique_ptr<irvos::testing::TrackerEmulator> tracker_;
    irvos::qt::testing::ManualClock clock_;
    irvos::qt::testing::ManualFrameClock frames_;
    irvos::qt::QtScreens screens_;
    bool realCalibrationSteps_ = false;
    bool realDisplaySetup_ = false;
    std::unique_ptr<FakeSteps> steps_;
    std::unique_ptr<ConfigWindow> window_;
    std::shared_ptr<WindowController> controller_;
};

}  // namespace irvos::config::testing
