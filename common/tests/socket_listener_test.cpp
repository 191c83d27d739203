// The socket-folder watcher on a temporary run folder: a tracker socket appearing or going
// away calls back (one debounced event for the burst), a file's contents changing does not.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "common/dispatch_utils.h"
#include "common/socket_listener.h"
#include "common/tests/config_folder.h"
#include "platform/dispatch/main_loop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using irvos::common::testing::LogCapture;
using irvos::common::testing::TempFolder;

// Binds a Unix socket at `path`, as the USB service does for a tracker, and leaves it there.
void bind_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    close(fd);
}

class SocketListenerTest : public ::testing::Test {
protected:
    SocketListenerTest() { setenv("IRVOS_RUN_DIR", run_dir_.path().c_str(), 1); }
    ~SocketListenerTest() override { unsetenv("IRVOS_RUN_DIR"); }

    // Main loop until `count` debounced events came.
    bool debounced(int count) {
        return irvos::dispatch::run_main_loop_until([&] { return seen_->events >= count; }, Clock::now() + 30s);
    }

    // Shared with the callbacks, which outlive the test: a running watcher lives on.
    struct Seen {
        std::atomic<int> callbacks{0};  // every call of the watcher's callback
        int events = 0;                 // debounced, on the main thread
    };
    TempFolder run_dir_;
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(SocketListenerTest, ASocketAppearingGivesOneDebouncedEventAndAContentChangeNone) {
    const fs::path other = run_dir_.path() / "irvosd.pid";
    std::ofstream(other) << "1";
    const auto listener = std::make_shared<SocketListener>();
    const auto trigger = DispatchUtils::debounce(1000, irvos::dispatch::main_queue(), [seen = seen_] { ++seen->events; });
    listener->run([seen = seen_, trigger] {
        ++seen->callbacks;
        trigger();
    });

    std::ofstream(other, std::ios::app) << "234";  // contents only: the folder is not written
    irvos::dispatch::run_main_loop_until(Clock::now() + 1500ms);
    EXPECT_EQ(seen_->callbacks, 0);
    EXPECT_EQ(seen_->events, 0);

    bind_socket(run_dir_.path() / "IRVOS-MRV21-0001");
    ASSERT_TRUE(debounced(1));
    irvos::dispatch::run_main_loop_until(Clock::now() + 1500ms);
    EXPECT_EQ(seen_->events, 1);
    EXPECT_GE(seen_->callbacks, 1);

    fs::remove(run_dir_.path() / "IRVOS-MRV21-0001");
    EXPECT_TRUE(debounced(2));
}

TEST_F(SocketListenerTest, AMissingFolderIsLoggedOnceAndNeverCallsBack) {
    LogCapture log;
    setenv("IRVOS_RUN_DIR", (run_dir_.path() / "missing").c_str(), 1);
    const auto listener = std::make_shared<SocketListener>();
    listener->run([seen = seen_] { ++seen->callbacks; });
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Error watching the socket folder: ", 0), 0u) << log.lines()[0];
    fs::create_directory(run_dir_.path() / "missing");
    bind_socket(run_dir_.path() / "missing" / "IRVOS-MRV21-0001");
    irvos::dispatch::run_main_loop_until(Clock::now() + 500ms);
    EXPECT_EQ(seen_->callbacks, 0);
}

}  // namespace
