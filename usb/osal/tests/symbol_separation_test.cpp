// libirvos_osal's sif and another sif with the same C names live in one executable without
// either one reaching the other's functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "usb/osal/imq.h"
#include "usb/osal/log_sink.h"
#include "usb/osal/sif.h"

int foreign_sif_calls();
void* call_foreign_sif_context_create();

namespace {

TEST(SymbolSeparation, OsalCallsItsOwnSifWhileTheExecutableDefinesSifNames) {
    irvos::osal::set_log_sink([](irvos::osal::LogStream, std::string_view) {});
    // Inside the library: the message-queue module creates a sif context, a mutex and events.
    ASSERT_EQ(imq_init(), 0);
    const imq_pool_entry pool{2, 64, 0, nullptr};
    ASSERT_EQ(imq_pool_config(&pool, 1), 0);
    const int32_t queue = imq_create_msgqueue("q", 0);
    void* message = imq_alloc_msg(16);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(imq_post_msg(3, queue, message), 0);
    EXPECT_EQ(imq_timedretr_msg(queue, nullptr, nullptr, 1'000'000), message);
    EXPECT_EQ(imq_free_msg(message), 0);
    EXPECT_EQ(imq_destroy_msgqueue(queue), 0);
    EXPECT_EQ(imq_exit(), 0);

    // From this executable through the osal header: the library's sif.
    sif_context* context = sif_context_create(1, 12, 0, nullptr, 0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(sif_context_get_size(context), 1864u);
    sif_context_destroy(context);
    EXPECT_EQ(foreign_sif_calls(), 0);

    // The plain names still belong to the other build.
    EXPECT_NE(call_foreign_sif_context_create(), nullptr);
    EXPECT_EQ(foreign_sif_calls(), 1);
    irvos::osal::set_log_sink(nullptr);
}

TEST(SymbolSeparation, TheLibraryExportsItsSifOnlyUnderItsOwnNames) {
    void* library = dlopen(IRVOS_OSAL_SONAME, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(dlsym(library, "irvos_osal_sif_context_create"), nullptr);
    EXPECT_NE(dlsym(library, "osal_new_irvos_libc"), nullptr);
    // Neither the plain C names nor the internals are offered to anyone else.
    EXPECT_EQ(dlsym(library, "sif_context_create"), nullptr);
    EXPECT_EQ(dlsym(library, "sif_mutex_create"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN5irvos4osal23compute_priority_levelsEiiRA7_i"), nullptr);
    dlclose(library);
}

}  // namespace
