// A test of the built module: the module loaded as the engine loads it, in a temporary run folder
// where tracker emulators put their sockets, and a helper that starts an emulator.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "vys/src/platform_module_morv/tests/loaded_module.h"

namespace irvos::platmod::testing {

class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(subject.library.loaded()) << subject.library.error(); }

    const PlatmodApi& api() const { return subject.api(); }
    Engine& engine() { return subject.engine; }

    irvos::testing::TempRunDir run_dir;
    ModuleUnderTest subject;
};

// A tracker emulator started on its own socket in the run folder.
inline std::unique_ptr<irvos::testing::TrackerEmulator> started(irvos::testing::TrackerEmulatorConfig config) {
    auto emulator = std::make_unique<irvos::testing::TrackerEmulator>(std::move(config));
    std::string error;
    EXPECT_TRUE(emulator->start(&error)) << error;
    return emulator;
}

}  // namespace irvos::platmod::testing
