// The device cache on emulated trackers: one device object per URL for every caller and
// thread, failures never cached, and no device without the shared API object. The cache is
// one per process: each test asks for a tracker of its own, and begins and ends with the cache
// emptied, so that a test run again (--gtest_repeat) meets neither its earlier devices nor an
// API object that an earlier test replaced.
#include "common/device_cache.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/tests/config_folder.h"
#include "common/tests/emulated_trackers.h"
#include "common/tests/failing_thread_starts.h"

namespace {

using irvos::common::testing::LogCapture;
using irvos::common::testing::start_tracker;
using irvos::testing::TempRunDir;

// The URL of the emulated tracker with this serial number.
std::string url_of(const std::string& serial) { return "irvos-itp://IRVOS-" + serial; }

class DeviceCacheTest : public ::testing::Test {
protected:
    DeviceCacheTest() { irvos::common::testing::reset_device_cache(); }
    ~DeviceCacheTest() override { irvos::common::testing::reset_device_cache(); }

    TempRunDir run_dir_;
    LogCapture log_;
};

TEST_F(DeviceCacheTest, EveryCallerOfOneUrlGetsTheSameDevice) {
    const std::string kSerial = "MRV40-000000101";
    const std::string kUrl = url_of(kSerial);
    auto tracker = start_tracker(kSerial);
    std::vector<std::shared_ptr<VeyraDevice>> found(6);
    std::vector<std::thread> callers;
    for (auto& device : found) {
        callers.emplace_back([&device, &kUrl] { device = DeviceCache::getDevice(kUrl); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_NE(found[0], nullptr);
    EXPECT_TRUE(std::all_of(found.begin(), found.end(), [&](const auto& d) { return d == found[0]; }));
    EXPECT_EQ(found[0]->url(), kUrl);
    EXPECT_EQ(found[0]->info().serialNumber, kSerial);

    // Unplugged, the tracker is still answered with its device, which reconnects by itself.
    tracker->vanish();
    EXPECT_EQ(DeviceCache::getDevice(kUrl), found[0]);
    // Another spelling is another entry, not this device.
    EXPECT_THROW(DeviceCache::getDevice("irvos-itp://IRVOS-mrv40-000000101"), VeyraError);
}

TEST_F(DeviceCacheTest, AFailureIsNotCachedSoALaterCallOpensTheDevice) {
    const std::string kSerial = "MRV40-000000102";
    const std::string kUrl = url_of(kSerial);
    try {
        DeviceCache::getDevice(kUrl);
        FAIL() << "no tracker is there yet";
    } catch (const VeyraError& error) {
        EXPECT_EQ(error, VeyraError::connectionFailed);
    }
    auto tracker = start_tracker(kSerial);
    const std::shared_ptr<VeyraDevice> device = DeviceCache::getDevice(kUrl);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(DeviceCache::getDevice(kUrl), device);
}

TEST_F(DeviceCacheTest, TheSharedApiIsMadeOnceAndWithoutItNoDeviceIsOpened) {
    const std::string kSerial = "MRV40-000000103";
    const std::string kUrl = url_of(kSerial);
    const std::shared_ptr<VeyraApi> api = DeviceCache::api();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(DeviceCache::api(), api);

    auto tracker = start_tracker(kSerial);
    DeviceCache::setApi(nullptr);
    EXPECT_EQ(DeviceCache::api(), nullptr);  // not made again
    try {
        DeviceCache::getDevice(kUrl);
        FAIL() << "there is no API object";
    } catch (const VeyraError& error) {
        EXPECT_EQ(error, VeyraError::notAvailable);
    }
    EXPECT_TRUE(tracker->log().entries().empty());  // nobody connected

    DeviceCache::setApi(api);
    EXPECT_NE(DeviceCache::getDevice(kUrl), nullptr);
    EXPECT_TRUE(log_.lines().empty());
}

// A failure of another kind than the device's own (here: the system cannot start the device's
// threads) reaches the caller, a server's thread in the engine, as the error callers handle.
TEST_F(DeviceCacheTest, AnyOtherFailureIsLoggedAndThrownAsTheDevicesErrorAndNotCached) {
    const std::string kSerial = "MRV40-000000104";
    const std::string kUrl = url_of(kSerial);
    auto tracker = start_tracker(kSerial);
    ASSERT_NE(DeviceCache::api(), nullptr);
    {
        irvos::common::testing::FailingThreadStarts failing("devicecache");
        try {
            DeviceCache::getDevice(kUrl);
            FAIL() << "a device was opened without its threads";
        } catch (const VeyraError& error) {
            EXPECT_EQ(error, VeyraError::internalError);
        }
    }
    const std::vector<std::string> lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Unable to open device " + kUrl + ": ", 0), 0u) << lines[0];
    EXPECT_NE(DeviceCache::getDevice(kUrl), nullptr);
}

}  // namespace
