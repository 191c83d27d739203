// libirvos_research.so as a program loads it: it starts itself at load, and unloading it (or the
// program's end) stops it, so no thread of it outlives the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "research/qalvo.h"

namespace {

using Initialize = IrvosResearchStatus (*)();
using GetTimeStamp = IrvosResearchStatus (*)(int64_t*);

size_t thread_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Waits until the process has `wanted` threads, within a generous deadline.
bool threads_become(size_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread_count() != wanted) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SharedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "irvos-research-so-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("IRVOS_RUN_DIR", folder_.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

TEST_F(SharedLibraryTest, LoadingStartsTheLibraryAndUnloadingLeavesNoThread) {
    // libdbus (under the zeroconf browser's Avahi client) keeps process-wide state that it never
    // frees; unloaded with the library, that state would count as leaked. Kept loaded, as in a
    // program that uses the bus itself.
    ASSERT_NE(dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();
    // A sanitizer may start a helper thread of its own with the first thread: that one comes first.
    std::thread([] {}).join();
    const size_t before = thread_count();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        void* library = dlopen(RESEARCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        EXPECT_GT(thread_count(), before);
        auto initialize = reinterpret_cast<Initialize>(dlsym(library, "qalvo_initialize"));
        auto time_stamp = reinterpret_cast<GetTimeStamp>(dlsym(library, "qalvo_get_system_time_stamp"));
        ASSERT_NE(initialize, nullptr);
        ASSERT_NE(time_stamp, nullptr);
        EXPECT_EQ(initialize(), QALVO_STATUS_ALREADY_INITIALIZED);
        int64_t now = 0;
        EXPECT_EQ(time_stamp(&now), QALVO_STATUS_OK);
        EXPECT_GT(now, 0);
        // Let the search make a pass or two before the library goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(dlclose(library), 0);
        EXPECT_EQ(dlopen(RESEARCH_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
        EXPECT_TRUE(threads_become(before)) << thread_count() << " threads, " << before << " before";
    }
}

TEST_F(SharedLibraryTest, AProgramThatEndsWithTheLibraryRunningEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            void* library = dlopen(RESEARCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) {
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::exit(0);  // static objects go, the library's stop among them
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
