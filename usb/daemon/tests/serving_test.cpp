// Which trackers the daemon serves, in which slot, and what leaves them alone.
#include <filesystem>

#include "usb/daemon/tests/daemon_fixture.h"

namespace irvos::usbd::testing {
namespace {

using irvos::testing::kSimUpgradeProduct;

// LATER is plugged before FIRST yet gets the slot after it, so the slot order comes from the
// product list and not from the order of arrival.
TEST_F(DaemonTest, TrackersAttachedAtStartFillSlotsInProductListOrder) {
    plug("LATER", 0x0104);
    plug("FIRST", 0x0103);
    plug("UPGRADE", kSimUpgradeProduct);  // 0x0102 comes last in the list
    start();
    EXPECT_EQ(daemon_->slot(0).name, "IRVOS-FIRST");
    EXPECT_EQ(daemon_->slot(1).name, "IRVOS-LATER");
    EXPECT_EQ(daemon_->slot(2).name, "IRVOS-UPGRADE");
    EXPECT_TRUE(echoes("IRVOS-FIRST"));
    EXPECT_TRUE(echoes("IRVOS-LATER"));
    // For the upgrade product only the socket is awaited; no echo is asked of it.
    EXPECT_TRUE(run_until([&] { return std::filesystem::exists(socket_of("IRVOS-UPGRADE")); }));
}

TEST_F(DaemonTest, TrackerThatArrivesLaterIsServed) {
    start();
    plug("HOTPLUG");
    ASSERT_TRUE(run_until([&] { return daemon_->slot(0).context != nullptr; }));
    EXPECT_EQ(daemon_->slot(0).name, "IRVOS-HOTPLUG");
    EXPECT_TRUE(echoes("IRVOS-HOTPLUG"));
}

TEST_F(DaemonTest, TrackersWithoutAUsableSerialAreSkipped) {
    plug("", 0x0103);           // a 2-byte string descriptor: no characters
    plug("../../etc", 0x0104);  // would leave the run folder as a file name
    plug("GOOD", 0x0105);
    start();
    // GOOD was plugged third but sits in slot 0: a skipped tracker uses up no slot.
    EXPECT_EQ(slot_names(), (std::vector<std::string>{"IRVOS-GOOD", "", "", "", "", "", "", "", "", ""}));
    // sims_ keeps the order of the plug() calls, so sims_[1] is the tracker with the path as its
    // serial number.
    EXPECT_TRUE(log_.contains(irvos::osal::LogStream::kSystemLog,
                              "iterate_attached_devices ERROR: serial number of " + sims_[1]->key() +
                                  " does not make a safe device name"));
    ASSERT_TRUE(echoes("IRVOS-GOOD"));
    // Exactly one entry in the run folder shows that neither skipped tracker left a socket there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run_dir_.path()), {}), 1);
}

TEST_F(DaemonTest, RescanLeavesAServedTrackerAlone) {
    plug("SERVED");
    start();
    ilc_t* context = daemon_->slot(0).context;
    ASSERT_NE(context, nullptr);
    // Connected before the rescan on purpose: a server that was closed and opened again under the
    // same name would drop this client, which a new connection could not reveal.
    irvos::libc::testing::RawClient client = irvos::libc::testing::RawClient::connect(socket_of("IRVOS-SERVED"), 1);

    daemon_->power_manager_callback(PowerMessage::kSystemHasPoweredOn, 0);

    EXPECT_EQ(daemon_->slot(0).context, context);
    EXPECT_EQ(daemon_->slot(1).name, "");
    const std::vector<uint8_t> bytes = {1, 2, 3};
    client.send(bytes);
    EXPECT_EQ(client.read(bytes.size()), bytes);  // the same server still carries the client
}

// The products run from 0x0103 for T0 to 0x010d for T10, so the list order equals the numbering
// and T10 is the one left over when the ten slots are full.
TEST_F(DaemonTest, EleventhTrackerWaitsForAFreeSlot) {
    for (int i = 0; i < 11; ++i) {
        std::string name = "T";
        name += std::to_string(i);
        plug(name, static_cast<uint16_t>(0x0103 + i));
    }
    start();
    for (size_t i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(daemon_->slot(i).name, "IRVOS-T" + std::to_string(i));
    }
    EXPECT_FALSE(std::filesystem::exists(socket_of("IRVOS-T10")));

    sims_[3]->unplug();
    // Removal is handled while the loop runs, so the slot has to be seen empty before the next
    // rescan can give it away.
    ASSERT_TRUE(run_until([&] { return daemon_->slot(3).name.empty(); }));
    EXPECT_FALSE(std::filesystem::exists(socket_of("IRVOS-T3")));

    // This message makes the daemon rescan. T3 is unplugged and the other nine keep their slots,
    // so slot 3 is the only place for T10.
    daemon_->power_manager_callback(PowerMessage::kSystemWillPowerOn, 0);
    EXPECT_EQ(daemon_->slot(3).name, "IRVOS-T10");
    EXPECT_TRUE(echoes("IRVOS-T10"));
}

TEST_F(DaemonTest, RemovalOfATrackerWithoutASlotChangesNothing) {
    plug("SERVED", 0x0103);
    plug("", 0x0104);
    start();
    ilc_t* context = daemon_->slot(0).context;

    sims_[1]->unplug();
    // No slot changes here, so the removals counter is the only sign that the event was handled.
    // Checking earlier would pass without testing anything.
    ASSERT_TRUE(run_until([&] { return daemon_->counters().removals == 1; }));

    EXPECT_EQ(daemon_->slot(0).context, context);
    EXPECT_EQ(daemon_->slot(0).service, sims_[0]->key());
    EXPECT_TRUE(echoes("IRVOS-SERVED"));
}

TEST_F(DaemonTest, ReenumeratedTrackerIsServedUnderTheSameNameAgain) {
    irvos::testing::UsbTrackerSim& sim = plug("AGAIN");
    start();
    const std::string first_key = daemon_->slot(0).service;

    sim.unplug();
    ASSERT_TRUE(sim.plug());  // back under a new key, as after a re-enumeration
    ASSERT_TRUE(run_until([&] {
        // The context alone is not enough: it is still set for the old key until the removal is
        // handled. Matching the new key makes sure the wait ends on the second arrival.
        return daemon_->slot(0).context != nullptr && daemon_->slot(0).service == sim.key();
    }));
    EXPECT_NE(sim.key(), first_key);
    EXPECT_EQ(daemon_->slot(0).name, "IRVOS-AGAIN");
    EXPECT_TRUE(echoes("IRVOS-AGAIN"));
}

}  // namespace
}  // namespace irvos::usbd::testing
