/*
 * Each pthread_create call in the program lands here, where a global flag and the calling thread's
 * name decide between a counted refusal and the real function. That state is shared, so only one
 * FailingThreadStarts may live at a time.
 */
#include "common/tests/failing_thread_starts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace irvos::common::testing {
namespace {

std::atomic<bool> g_failing{false};
std::atomic<size_t> g_refused{0};
char g_thread_name[16] = {};  // written only while g_failing is false

bool on_failing_thread() {
    if (!g_failing.load()) {
        return false;
    }
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, g_thread_name) == 0;
}

}  // namespace

FailingThreadStarts::FailingThreadStarts(const std::string& thread_name) {
    // Zero padding wipes a longer earlier name, and byte 15 stays zero as the terminator.
    std::strncpy(g_thread_name, thread_name.c_str(), sizeof g_thread_name - 1);
    g_refused.store(0);
    // Set last, so a thread that sees true also sees the new name.
    g_failing.store(true);
}

FailingThreadStarts::~FailingThreadStarts() { g_failing.store(false); }

size_t FailingThreadStarts::refused() { return g_refused.load(); }

}  // namespace irvos::common::testing

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT looks past this definition; a plain lookup could find it again and recurse.
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (irvos::common::testing::on_failing_thread()) {
        irvos::common::testing::g_refused.fetch_add(1);
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}
