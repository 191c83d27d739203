// What the daemon tells the system log: each tracker it serves and releases (info level) and a
// tracker it may not open (error level, with the device and the errno), so that a missing
// udev rule shows in the journal instead of leaving the tracker silently unserved.
#include <filesystem>

#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

using irvos::osal::LogStream;

TEST_F(DaemonTest, TheLogNamesServedReleasedAndRefusedTrackers) {
    plug("LEAVES", 0x0103);
    plug("STAYS", 0x0104);
    plug("LOCKED", 0x0105).set_denied(true);
    const std::string leaves = sims_[0]->key();
    const std::string stays = sims_[1]->key();
    const std::string locked = sims_[2]->key();
    start();
    EXPECT_EQ(slot_names(), (std::vector<std::string>{"IRVOS-LEAVES", "IRVOS-STAYS", "", "", "", "", "", "", "", ""}));
    EXPECT_FALSE(std::filesystem::exists(socket_of("IRVOS-LOCKED")));

    sims_[0]->unplug();
    ASSERT_TRUE(run_until([&] { return daemon_->slot(0).name.empty(); }));
    daemon_->clean_all();

    EXPECT_EQ(log_.system_log(),
              std::vector<std::string>{"iterate_attached_devices ERROR: no permission to open USB device " + locked +
                                       " (vendor 0x3A1F, product 0x0105): errno 13 (Permission denied)"});
    EXPECT_EQ(log_.lines(LogStream::kSystemLogInfo),
              (std::vector<std::string>{
                  "iterate_attached_devices INFO: serving IRVOS-LEAVES on " + socket_of("IRVOS-LEAVES").string() +
                      " (USB device " + leaves + ", product 0x0103)",
                  "iterate_attached_devices INFO: serving IRVOS-STAYS on " + socket_of("IRVOS-STAYS").string() +
                      " (USB device " + stays + ", product 0x0104)",
                  "device_removed INFO: IRVOS-LEAVES gone (USB device " + leaves + " removed)",
                  "clean_all INFO: released IRVOS-STAYS",
              }));
}

}  // namespace
}  // namespace irvos::usbd::testing
