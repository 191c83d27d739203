// Plug-in trackers opened through the public interface from libraries in one folder: each
// device runs the code of its own library, whether the two are open at once or one after the
// other.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "src/api/irvos.h"

namespace {

namespace fs = std::filesystem;

class PluginDevices : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/irvos-plugins-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Copies of two builds of one plug-in, side by side, loadable (writable by their owner alone).
        for (const auto& [built, name] : {std::pair{PLUGIN_A, "liba.so"}, std::pair{PLUGIN_B, "libb.so"}}) {
            fs::copy_file(built, folder_ / name);
            ASSERT_EQ(chmod((folder_ / name).c_str(), 0755), 0);
        }
        ASSERT_EQ(irvos_api_create(&api_, nullptr, nullptr), IRVOS_ERROR_NO_ERROR);
    }
    void TearDown() override {
        if (api_ != nullptr) irvos_api_destroy(api_);
        fs::remove_all(folder_);
    }

    std::string url(const char* name) const { return "irvos-custom://" + (folder_ / name).string(); }
    irvos_device_t* open(const char* name) {
        irvos_device_t* device = nullptr;
        EXPECT_EQ(irvos_device_create(api_, url(name).c_str(), &device), IRVOS_ERROR_NO_ERROR) << name;
        return device;
    }
    static irvos_device_info_t info_of(irvos_device_t* device) {
        irvos_device_info_t info{};
        EXPECT_EQ(irvos_get_device_info(device, &info), IRVOS_ERROR_NO_ERROR);
        return info;
    }
    bool mapped(const char* name) const {
        std::ifstream maps("/proc/self/maps");
        const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        return text.find((folder_ / name).string()) != std::string::npos;
    }

    fs::path folder_;
    irvos_api_t* api_ = nullptr;
};

TEST_F(PluginDevices, TwoPluginsOpenAtOnceEachRunTheirOwnCode) {
    irvos_device_t* a = open("liba.so");
    irvos_device_t* b = open("libb.so");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const irvos_device_info_t info_a = info_of(a);
    const irvos_device_info_t info_b = info_of(b);
    EXPECT_STREQ(info_a.serial_number, "PLUGA-0001");
    EXPECT_STREQ(info_b.serial_number, "PLUGB-0001");
    // Each library counted its own initialize: one each, not two in the first library.
    EXPECT_STREQ(info_a.firmware_version, "1");
    EXPECT_STREQ(info_b.firmware_version, "1");
    EXPECT_TRUE(mapped("liba.so"));
    EXPECT_TRUE(mapped("libb.so"));
    EXPECT_EQ(irvos_device_destroy(b), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_device_destroy(a), IRVOS_ERROR_NO_ERROR);
    EXPECT_FALSE(mapped("liba.so")) << "a closed plug-in is unloaded";
    EXPECT_FALSE(mapped("libb.so"));
}

TEST_F(PluginDevices, PluginsOpenedOneAfterTheOtherEachRunTheirOwnCode) {
    for (const auto& [name, serial] : {std::pair{"liba.so", "PLUGA-0001"}, std::pair{"libb.so", "PLUGB-0001"},
                                       std::pair{"liba.so", "PLUGA-0001"}}) {
        SCOPED_TRACE(name);
        irvos_device_t* device = open(name);
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(info_of(device).serial_number, serial);
        EXPECT_EQ(irvos_device_destroy(device), IRVOS_ERROR_NO_ERROR);
    }
}

}  // namespace
