// A real page in headless Chromium against the secure web-socket server: a page served from the
// loopback address connects, greets and gets its bytes back; a page of a foreign origin is refused.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ws_srv/ws_srv.h"
#include "testing/browser/headless_browser.h"
#include "testing/browser/static_http_server.h"

namespace {

namespace fs = std::filesystem;

// Callbacks for the web-socket server and the record of what they saw. The server carries a
// pointer to this object as its user data, so the static callbacks find it through of(); the mutex
// covers both vectors, which the test bodies read.
struct EchoServer {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, int>> connected;  // mode, pid
    std::vector<std::string> log;

    static EchoServer* of(ws_srv_t* s) { return static_cast<EchoServer*>(ws_srv_user_data(s)); }
    static bool on_connected(ws_srv_t* s, int, uint32_t mode, int pid) {
        std::lock_guard lock(of(s)->mutex);
        of(s)->connected.emplace_back(mode, pid);
        // The attempt is recorded before this decision, so a connection refused for its mode is in
        // the list as well.
        return mode == 10001 || mode == 10002;
    }
    static bool on_data(ws_srv_t* s, int client, const uint8_t* data, size_t size) {
        return ws_srv_send_to_client(s, client, data, size) == size;
    }
    static void on_log(void* context, const char* line) {
        auto* self = static_cast<EchoServer*>(context);
        std::lock_guard lock(self->mutex);
        self->log.emplace_back(line);
    }
};

class BrowserWsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!irvos::testing::browser_available()) GTEST_SKIP() << "no headless browser (package chromium)";
        char pattern[] = "/tmp/irvos-browser-ws-XXXXXX";
        // mkdtemp() replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ws_srv_set_log(&EchoServer::on_log, &echo_);
        ASSERT_EQ(ws_srv_create(&server_, {&EchoServer::on_data, &EchoServer::on_connected, nullptr, &echo_}),
                  WS_SRV_ERROR_NO_ERROR);
        // Port 0 is asked for here; page() reads the real one back with ws_srv_port() and hands it
        // to the page in its URL.
        ASSERT_EQ(ws_srv_run(server_, 0, (dir_ / "ssl/cert.pem").c_str(), (dir_ / "ssl/key.pem").c_str()),
                  WS_SRV_ERROR_NO_ERROR);
    }
    void TearDown() override {
        ws_srv_destroy(server_);
        // The log hook is set without a server and points into echo_, which goes away with the
        // fixture. It is taken out after the destroy call, so lines logged during that call still
        // have a place to go.
        ws_srv_set_log(nullptr, nullptr);
        // GoogleTest runs TearDown after a skipped SetUp too, and dir_ is then still empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    irvos::testing::PageRun page(const std::string& base, const std::string& name) {
        irvos::testing::PageRun run;
        run.url = base + "/ws_echo.html?port=" + std::to_string(ws_srv_port(server_));
        run.screenshot = fs::path(IRVOS_BROWSER_SCREENSHOT_DIR) / (name + ".png");
        run.browser_log = fs::path(IRVOS_BROWSER_SCREENSHOT_DIR) / (name + ".log");
        fs::create_directories(run.screenshot.parent_path());
        // The browser appends to its log, so the one of an earlier run is removed first. Log and
        // screenshot lie outside dir_ and outlast the test.
        fs::remove(run.browser_log);
        return run;
    }

    fs::path dir_;
    EchoServer echo_;
    ws_srv_t* server_ = nullptr;
};

TEST_F(BrowserWsTest, LocalPageGreetsAndGetsItsBytesBack) {
    irvos::testing::StaticHttpServer http(IRVOS_BROWSER_PAGES_DIR);
    const auto result = irvos::testing::run_page(
        page("http://127.0.0.1:" + std::to_string(http.port()), "ws_echo_local_page"));
    EXPECT_TRUE(result.done) << result.error << " title: " << result.title;
    // A title that starts with FAIL also counts as done, so success needs this check of its own.
    EXPECT_EQ(result.title.rfind("PASS client ", 0), 0u) << result.title;
    EXPECT_TRUE(result.screenshot_saved) << result.error;
    std::lock_guard lock(echo_.mutex);
    ASSERT_EQ(echo_.connected.size(), 1u);
    EXPECT_EQ(echo_.connected[0], std::make_pair(10001u, 0));
}

TEST_F(BrowserWsTest, PageOfAForeignOriginIsRefused) {
    irvos::testing::StaticHttpServer http(IRVOS_BROWSER_PAGES_DIR);
    const std::string origin = "http://foreign.test:" + std::to_string(http.port());
    auto run = page(origin, "ws_echo_foreign_page");
    run.extra_flags.emplace_back("--host-resolver-rules=MAP foreign.test 127.0.0.1");
    const auto result = irvos::testing::run_page(run);
    EXPECT_TRUE(result.done) << result.error << " title: " << result.title;
    EXPECT_EQ(result.title.rfind("FAIL ", 0), 0u) << result.title;
    EXPECT_TRUE(result.screenshot_saved) << result.error;
    std::lock_guard lock(echo_.mutex);
    // An empty list shows that the refusal came before on_connected was asked.
    EXPECT_TRUE(echo_.connected.empty());
    EXPECT_NE(std::find(echo_.log.begin(), echo_.log.end(), "ws_srv: refused a page from origin " + origin),
              echo_.log.end());
}

}  // namespace
