// The research library in the test process with one emulated tracker on its local socket, reached
// through the internal layer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "research/irvos_research.h"
#include "research/tests/library_fixture.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::research::testing {

class EmulatedTrackerTest : public ResearchLibraryTest {
protected:
    void TearDown() override {
        ResearchLibraryTest::TearDown();  // stops the library: no callback runs after it
        emulator_.reset();
    }
    // Starts an emulator with `serial`, then the library, and asks for the tracker.
    void connect(const std::string& serial = "MRV40-000000140",
                 const std::function<void(irvos::testing::TrackerState&)>& prepare = {}) {
        irvos::testing::TrackerEmulatorConfig config;
        config.serial = serial;
        if (!generation_.empty()) {
            config.generation = generation_;
        }
        if (prepare) {
            prepare(config.state);
        }
        emulator_ = std::make_unique<irvos::testing::TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
        start();
        ASSERT_EQ(qalvo_get_eyetracker(emulator_->itp_url().c_str(), &tracker_), QALVO_STATUS_OK) << log().all();
    }

    std::unique_ptr<irvos::testing::TrackerEmulator> emulator_;
    IrvosResearchEyeTracker tracker_ = nullptr;
    std::string generation_;  // the emulator's generation when not empty
};

}  // namespace irvos::research::testing
