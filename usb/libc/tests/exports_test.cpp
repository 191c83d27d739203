// libirvos_libc exports the service's entry points and the control request builder, and
// keeps the server's internals to itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "usb/osal/osal.h"

namespace {

// Loads the built library at run time and looks its symbols up by name, as a program outside it
// would. One test checks which names can be found and which cannot, the other calls the request
// builder through the pointer it looked up. The handle is closed on destruction, so such a pointer
// may be used only while its LibraryHandle lives.
class LibraryHandle {
public:
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    LibraryHandle() : handle_(dlopen(IRVOS_LIBC_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LibraryHandle() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    void* get() const { return handle_; }

private:
    void* handle_;
};

TEST(LibcExports, EntryPointsAreExportedAndInternalsAreNot) {
    LibraryHandle library;
    // Must stop the test: with glibc a null handle means RTLD_DEFAULT, and dlsym would search the
    // whole process instead.
    ASSERT_NE(library.get(), nullptr) << dlerror();
    for (const char* name : {"ilc_start", "ilc_clean", "ilc_set_control_header", "ilc_imq_initialized", "fwup_init",
                             "fwup_stash_data", "fwup_pop_stash", "fwup_stash_scp", "fwup_pop_scp_stash"}) {
        EXPECT_NE(dlsym(library.get(), name), nullptr) << name;
    }
    for (const char* name : {"close_client", "util_send_all", "scp_handle_request", "handle_device_response",
                             "socket_server_thread", "firmware_upgrade"}) {
        EXPECT_EQ(dlsym(library.get(), name), nullptr) << name;
    }
}

TEST(LibcExports, TheRequestBuilderFillsAChannelOpen) {
    LibraryHandle library;
    ASSERT_NE(library.get(), nullptr) << dlerror();
    using Builder = void (*)(control_header_t*, uint32_t, uint16_t, uint16_t, uint16_t, void*);
    auto build = reinterpret_cast<Builder>(dlsym(library.get(), "ilc_set_control_header"));
    ASSERT_NE(build, nullptr);
    control_header_t request{};
    // The 7 ends up in wValue, and the 99 in none of the fields checked below.
    build(&request, 20, 0, 99, 7, nullptr);
    EXPECT_EQ(request.bmRequestType, 0x41);
    EXPECT_EQ(request.bRequest, 65);
    EXPECT_EQ(request.wValue, 7);
    EXPECT_EQ(request.wLength, 0);
}

}  // namespace
