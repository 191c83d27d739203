// libirvos_firmware_upgrade loads by absolute path with every symbol bound at once, exports its
// interface, the package reader and the SCP codec, and keeps its own build of the socket
// transport and the helpers under it to itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(FirmwareUpgradeExports, TheInterfaceIsExportedAndTheTransportIsNot) {
    void* library = dlopen(IRVOS_FIRMWARE_UPGRADE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name :
         {"irvos_fwupgrade_context_create", "irvos_fwupgrade_context_destroy", "irvos_fwupgrade_get_protocol_version",
          "irvos_fwupgrade_get_state", "irvos_fwupgrade_get_eye_tracker_metadata",
          "irvos_fwupgrade_get_package_metadata", "irvos_fwupgrade_upgrade_firmware", "irvos_fwupgrade_factory_reset",
          "get_package_info", "scp_version", "scp_state", "scp_status", "scp_metadata", "scp_parse"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    for (const char* name : {"transport_create", "transport_connect", "transport_send", "transport_wait",
                             "_ZN5irvos8settings5valueB5cxx11ERKNS0_7SettingE", "_ZN5irvos5paths7run_dirB5cxx11Ev"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}

}  // namespace
