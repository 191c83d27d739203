// libirvos_firmware_upgrade loads by absolute path with every symbol bound at once, exports its
// interface, the package reader and the SCP and iup codecs, and keeps its own build of the socket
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
          "get_package_info", "scp_version", "scp_state", "scp_status", "scp_metadata", "scp_parse",
          "iup_version_command", "iup_state_command", "iup_upload_command", "iup_upgrade_command",
          "iup_factory_reset_command", "iup_metadata_command", "get_iup_response_size", "iup_parse_response",
          "iup_version_response", "iup_state_response", "iup_upload_response", "iup_upgrade_response",
          "iup_factory_reset_response", "iup_error_response", "iup_metadata_response", "iup_parse_command"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    for (const char* name : {"transport_create", "transport_connect", "transport_send", "transport_wait", "_ZN5irvos9fwupgrade15iup_framed_sizeESt4spanIKhLm18446744073709551615EE",
                             "_ZN5irvos8settings5valueB5cxx11ERKNS0_7SettingE", "_ZN5irvos5paths7run_dirB5cxx11Ev"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}

}  // namespace
