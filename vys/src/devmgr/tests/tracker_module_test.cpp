// The device manager with the real tracker module, signed by the build, against a tracker
// emulator on its own socket in a temporary run folder: the tracker is listed, streams gaze, and
// keeps its gaze subscriber across going away and coming back.
#include <gtest/gtest.h>

#include <string>

#include "modules/discovery/tests/run_dir.h"
#include "testing/fake_platform_module/module_folder.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "vys/src/devmgr/device_manager.h"
#include "vys/src/devmgr/tests/subscribers.h"
#include "vys/src/engine_log/tests/recording_log.h"

namespace irvos::vys {
namespace {

using irvos::testing::ModuleFolder;
using irvos::testing::TempRunDir;
using irvos::testing::TrackerEmulator;
using testing::eventually;
using testing::Recorder;
using testing::RecordingLog;

// The gaze subscription is made once and not renewed after the outage, so samples counted at the
// end show that the manager itself carried the subscriber over.
TEST(DeviceManagerWithTheTrackerModule, ATrackerIsListedStreamsGazeAndIsServedAgainAfterItCameBack) {
    TempRunDir run_dir;
    TrackerEmulator emulator;
    std::string error;
    ASSERT_TRUE(emulator.start(&error)) << error;
    const std::string url = emulator.itp_url();
    ModuleFolder folder;
    folder.install(PLATMOD_MORV_PATH);
    RecordingLog log;
    Recorder recorder;
    const std::string path = folder.path().string();
    devmgr_t* devmgr = nullptr;
    ASSERT_TRUE(devmgr_create(&devmgr, 0, log.log(), path.c_str())) << log.all();

    ASSERT_TRUE(devmgr_device_list_changes_subscribe(devmgr, &Recorder::list_change, &recorder, 1));
    // Announcements are recorded through a callback, so the test polls for them; stopping here on
    // a timeout also keeps the [0] below from indexing an empty vector.
    ASSERT_TRUE(eventually([&] { return !recorder.changes_of(url).empty(); })) << log.all();
    EXPECT_EQ(recorder.changes_of(url)[0].kind, DEVMGR_DEVICE_ADDED);
    EXPECT_EQ(recorder.changes_of(url)[0].readiness, PLATMOD_DEVICE_READINESS_READY);
    platmod_device_info_t info{};
    ASSERT_TRUE(devmgr_get_device_info(devmgr, url.c_str(), &info));
    EXPECT_EQ(info.serial_number, emulator.serial());

    ASSERT_TRUE(devmgr_gaze_point_subscribe(devmgr, url.c_str(), &Recorder::gaze, &recorder, 2)) << log.all();
    // Only samples carrying handle 2 count, the number given in the subscription above.
    ASSERT_TRUE(eventually([&] { return recorder.gaze_count(2) >= 10; })) << log.all();

    emulator.vanish();
    // The removal must be seen before the tracker returns; otherwise the next wait could be met at
    // once by the old listing.
    ASSERT_TRUE(eventually([&] { return !devmgr_device_exists(devmgr, url.c_str()); })) << log.all();
    emulator.come_back();
    ASSERT_TRUE(eventually([&] { return devmgr_device_exists(devmgr, url.c_str()); })) << log.all();
    // The count is cumulative, so samples from before the outage must not satisfy the wait: with
    // 14 recorded here, it needs 24.
    const size_t before = recorder.gaze_count(2);
    EXPECT_TRUE(eventually([&] { return recorder.gaze_count(2) >= before + 10; })) << log.all();
    const auto changes = recorder.changes_of(url);
    // Added, removed, added makes three. Indexing from the end tolerates extra earlier changes,
    // and this check keeps size() - 2 from wrapping around.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[changes.size() - 2].kind, DEVMGR_DEVICE_REMOVED);
    EXPECT_EQ(changes.back().kind, DEVMGR_DEVICE_ADDED);

    // Repeats the callback, context and handle of the subscription, while the recorder they point
    // to is still alive.
    devmgr_gaze_point_unsubscribe(devmgr, url.c_str(), &Recorder::gaze, &recorder, 2);
    devmgr_destroy(devmgr);
}

}  // namespace
}  // namespace irvos::vys
