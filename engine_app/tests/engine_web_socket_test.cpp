// The engine program's secure web socket from outside: who it serves. Real TLS connections from
// a hand-framed client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine_app/tests/engine_stack.h"
#include "platform/ws_srv/tests/raw_ws_client.h"

namespace irvos::engine::testing {
namespace {

using irvos::ws_srv::testing::RawWsClient;
using namespace std::chrono_literals;

constexpr uint32_t kSubscriptionMode = 10002;

class EngineWebSocket : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("IRVOS_WS_ALLOWED_ORIGINS");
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

    EngineStack stack_;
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

}  // namespace
}  // namespace irvos::engine::testing
