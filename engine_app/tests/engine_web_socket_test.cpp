// The engine program's secure web socket from outside: who it serves, and how it fares when the
// process runs out of descriptors. Real TLS connections from a hand-framed client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine_app/tests/engine_stack.h"
#include "platform/ws_srv/tests/raw_ws_client.h"

namespace irvos::engine::testing {
namespace {

using irvos::ws_srv::testing::RawWsClient;
using irvos::ws_srv::testing::tcp_connect;
using namespace std::chrono_literals;

constexpr uint32_t kSubscriptionMode = 10002;
constexpr const char* kCannotAccept = "ws_srv: cannot accept (Too many open files); new connections wait";
constexpr const char* kAcceptingAgain = "ws_srv: accepting new connections again";
constexpr const char* kLibraryAcceptError = "ws_srv: libwebsockets error: accept";

// The descriptor limit under which the process has exactly `spare` numbers free (a descriptor is
// numbered below the limit: those it holds above stay open); 0 when its descriptors cannot be read.
rlim_t limit_leaving(pid_t pid, int spare) {
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (folder == nullptr) return 0;
    std::set<int> open;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') open.insert(std::atoi(entry->d_name));
    }
    closedir(folder);
    int number = 0;
    for (int free = 0;; ++number) {
        if (open.count(number) == 0 && ++free == spare) break;
    }
    return static_cast<rlim_t>(number + 1);
}

// Whether the process runs (it has not ended, not even as a child not yet waited for).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t end_of_name = text.rfind(')');
    return end_of_name != std::string::npos && end_of_name + 2 < text.size() && text[end_of_name + 2] != 'Z';
}

class EngineWebSocket : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("IRVOS_WS_ALLOWED_ORIGINS");
        for (const int fd : plain_) close(fd);
        if (HasFailure()) std::fprintf(stderr, "engine:\n%s", stack_.lines().c_str());
    }

    void start_engine() {
        std::string error;
        ASSERT_TRUE(stack_.start_engine(&error)) << error;
        ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return loopback_port_open(port()); }, 30'000));
    }
    int port() const { return stack_.web_socket_port(); }
    // Engine lines read so far that contain `text`.
    size_t count(const std::string& text) const {
        const auto& lines = stack_.line_list();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // Reads the engine's lines for `time`.
    void read_lines_for(std::chrono::milliseconds time) {
        stack_.wait_for_line("(a line the engine never prints)", EngineStack::Match::kWhole, time);
    }

    EngineStack stack_;
    std::vector<int> plain_;
};

// Browsers always send an Origin; a connection without one is a program, of whichever local
// account, and the engine refuses it unless the setting lists it.
TEST_F(EngineWebSocket, ConnectionsWithoutAnOriginAreRefusedWhilePagesOnLocalhostAreServed) {
    start_engine();
    RawWsClient program(port(), std::nullopt);
    EXPECT_FALSE(program.upgraded());
    EXPECT_TRUE(stack_.wait_for_line("ws_srv: refused a connection without an Origin header"));

    RawWsClient page(port(), "http://localhost:8080");
    ASSERT_TRUE(page.upgraded());
    EXPECT_TRUE(page.greet(kSubscriptionMode, 0).has_value());
}

TEST_F(EngineWebSocket, ConnectionsWithoutAnOriginAreServedWhenTheSettingListsThem) {
    setenv("IRVOS_WS_ALLOWED_ORIGINS", "no-origin,https://localhost", 1);
    start_engine();
    RawWsClient program(port(), std::nullopt);
    ASSERT_TRUE(program.upgraded());
    EXPECT_TRUE(program.greet(kSubscriptionMode, 4321).has_value());
    EXPECT_EQ(count("refused"), 0u);
}

// Out of descriptors, the engine says so once, leaves the waiting connections in the queue
// instead of trying them again and again, and serves them once descriptors are free again.
TEST_F(EngineWebSocket, OutOfDescriptorsAcceptingPausesWithOneLineEachWayAndResumes) {
    start_engine();
    // One client comes and goes first, so that the engine has cleaned up a client before it runs
    // short: the sanitizers' type checks need descriptors of their own the first time they meet
    // a type, and would take the engine down with a false report when there are none.
    {
        RawWsClient warm_up(port());
        ASSERT_TRUE(warm_up.upgraded());
        ASSERT_TRUE(warm_up.greet(kSubscriptionMode, 0).has_value());
    }
    ASSERT_TRUE(stack_.wait_for_line("disconnected for server 1", EngineStack::Match::kContains));
    read_lines_for(1500ms);  // its clean-up (at once, in the disconnected callback) is long over

    // Room for a few more descriptors only, which the held connections take.
    const pid_t engine = stack_.engine_pid();
    rlimit limit{};
    ASSERT_EQ(prlimit(engine, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = limit_leaving(engine, 4);
    ASSERT_GT(limit.rlim_cur, 4u);
    ASSERT_EQ(prlimit(engine, RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<std::unique_ptr<RawWsClient>> held;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!stack_.wait_for_line(kCannotAccept, EngineStack::Match::kContains, 100ms)) {
        ASSERT_EQ(count(kLibraryAcceptError), 0u) << "accept failures flood the log";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine never ran out of descriptors";
        ASSERT_LT(held.size(), 64u);
        auto client = std::make_unique<RawWsClient>(port(), std::string(RawWsClient::kLocalPage), 2s);
        if (client->upgraded() && client->greet(kSubscriptionMode, 0).has_value()) held.push_back(std::move(client));
    }
    // Two more connections wait in the queue while the engine has no descriptor for them.
    for (int i = 0; i < 2; ++i) plain_.push_back(tcp_connect(port()));
    read_lines_for(2s);
    EXPECT_EQ(count(kLibraryAcceptError), 0u);
    EXPECT_EQ(count(kCannotAccept), 1u) << "said once, not at every attempt";

    // Descriptors free up: accepting resumes by itself.
    held.clear();
    EXPECT_TRUE(stack_.wait_for_line(kAcceptingAgain, EngineStack::Match::kWhole, 20s));
    RawWsClient fresh(port());
    ASSERT_TRUE(fresh.upgraded());
    EXPECT_TRUE(fresh.greet(kSubscriptionMode, 0).has_value());

    // One line each way for each time accepting paused (a descriptor the engine used for a moment
    // meanwhile may make a second such time; the log never floods).
    read_lines_for(1500ms);  // the closed clients cleaned up in the engine meanwhile
    EXPECT_TRUE(running(engine));
    const size_t paused = count(kCannotAccept);
    EXPECT_GE(paused, 1u);
    EXPECT_LE(paused, 2u);
    EXPECT_EQ(count(kAcceptingAgain), paused);
    EXPECT_EQ(count(kLibraryAcceptError), 0u);
}

}  // namespace
}  // namespace irvos::engine::testing
