// Parts of the platform module reached directly: the readiness rule, device records that cannot
// get their locks, and the upgrade-mode question for a tracker without an SCP channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "vys/src/platform_module_morv/module_context.h"
#include "vys/src/platform_module_morv/readiness.h"
#include "vys/src/platform_module_morv/upgrade_mode_probe.h"

namespace irvos::platmod::testing {
namespace {

// Each precedence row also raises the flags of the rules below it, so a swapped order gives a
// different code. "upgrading beats paused" clears only failed: paused, hold and calibrating are 1,
// the corner is unset and the state code is 7. The "exactly 1" rows set a flag to 2 with
// everything else clear, which must still read as ready.
TEST(Readiness, TheFirstRuleThatHoldsWins) {
    struct Case {
        const char* name;
        ReadinessFlags flags;
        platmod_device_readiness_t expected;
    };
    // failed, upgrading, paused, hold, top-left corner, calibrating, state code
    const Case cases[] = {
        {"nothing", {0, 0, 0, 0, {0, 0, 0}, 0, 0}, PLATMOD_DEVICE_READINESS_READY},
        {"failed beats everything", {1, 1, 1, 1, {-2, 2, 0}, 1, 7}, PLATMOD_DEVICE_READINESS_FAILED},
        {"upgrading beats paused", {0, 1, 1, 1, {-2, 2, 0}, 1, 7}, PLATMOD_DEVICE_READINESS_UPGRADING_FIRMWARE},
        {"paused beats the display area", {0, 0, 1, 0, {-2, 2, 0}, 1, 7}, PLATMOD_DEVICE_READINESS_PAUSED},
        {"paused only when exactly 1", {0, 0, 2, 0, {0, 0, 0}, 0, 0}, PLATMOD_DEVICE_READINESS_READY},
        {"on hold", {0, 0, 0, 1, {-2, 2, 0}, 1, 7}, PLATMOD_DEVICE_READINESS_PAUSED},
        {"display area not set", {0, 0, 0, 0, {-2, 2, 0}, 1, 7}, PLATMOD_DEVICE_READINESS_DISPLAY_AREA_NOT_SET},
        {"z must be 0 too", {0, 0, 0, 0, {-2, 2, 1}, 0, 0}, PLATMOD_DEVICE_READINESS_READY},
        {"calibrating beats the state code", {0, 0, 0, 0, {-2, 2, 1}, 1, 7}, PLATMOD_DEVICE_READINESS_CALIBRATING},
        {"calibrating only when exactly 1", {0, 0, 0, 0, {0, 0, 0}, 2, 0}, PLATMOD_DEVICE_READINESS_READY},
        {"a state code", {0, 0, 0, 0, {0, 0, 0}, 0, 1234}, PLATMOD_DEVICE_READINESS_TRACKER_CODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readiness_of(c.flags), c.expected);
    }
}

// The last argument is the context pointer stored beside this function in the module's logging,
// here the test's vector. The text is copied into a string, so it need not outlive the call.
void keep_line(platmod_log_level_t, const char* text, void* lines) {
    static_cast<std::vector<std::string>*>(lines)->emplace_back(text);
}

TEST(DeviceRecord, ARecordThatCannotHaveItsFourLocksIsNotMade) {
    std::vector<std::string> lines;
    platmod_t module{};
    module.logging = {keep_line, &lines};
    const char* url = "irvos-itp://IRVOS-MRV40-000000001";

    RecordPools short_of_a_mutex;
    // One mutex fewer than the four a record needs, so creation has to give up partway and return
    // null.
    short_of_a_mutex.mutexes = 3;
    EXPECT_EQ(new_device_record(&module, url, short_of_a_mutex), nullptr);
    // Stops the test here unless exactly one line was logged, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("error \"Failed to create sif_mutex for device irvos-itp://IRVOS-MRV40-000000001!\""),
              std::string::npos)
        << lines[0];

    // The same module and url with the default pools succeed, so the null above came from the
    // limit alone.
    platmod_device_t* record = new_device_record(&module, url);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->url, url);
    EXPECT_EQ(record->owner, &module);
    for (sif_mutex* mutex : {record->state_mutex, record->callback_mutex, record->image_mutex, record->link_mutex}) {
        EXPECT_NE(mutex, nullptr);
    }
    free_device_record(record);
}

extern "C" size_t platmod_c_change_size(void);

TEST(InterfaceHeader, CompilesAsCWithTheSameRecords) {
    // Compares the record's size as C and C++ see it. Fields reordered without a change of size
    // would still pass.
    EXPECT_EQ(platmod_c_change_size(), sizeof(platmod_device_change_t));
}

TEST(UpgradeModeProbe, ATrackerWithoutAnScpChannelIsNotInUpgradeMode) {
    // Declared first so that both lookups run against a fresh run folder, where no tracker has put
    // a socket.
    irvos::testing::TempRunDir run_dir;
    EXPECT_FALSE(upgrade_mode_confirmed("iet-tcp://127.0.0.1"));
    EXPECT_FALSE(upgrade_mode_confirmed("irvos-itp://IRVOS-NOBODY-LISTENS-HERE"));
}

}  // namespace
}  // namespace irvos::platmod::testing
