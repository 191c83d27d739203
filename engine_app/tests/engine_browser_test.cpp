// A real browser on the engine's secure web socket: headless Chromium opens a page served from
// localhost that greets, initializes, lists the device and receives its gaze through the engine of
// the whole stack; the same page from a local file or a foreign origin is refused. Screenshots go
// to the build tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_app/tests/engine_stack.h"
#include "modules/vysp/vysp.h"
#include "testing/browser/headless_browser.h"
#include "testing/browser/static_http_server.h"

namespace irvos::engine::testing {
namespace {

constexpr uint32_t kPlaceholderSubscriptionId = 0x5A5A5A5A;

// One request frame in hex, made by the vysp builders.
template <class Build>
std::string frame_hex(Build build) {
    alignas(16) unsigned char buffer[1024];
    vysp_context_t* context = nullptr;
    vysp_context_create(&context, buffer, sizeof buffer, nullptr, nullptr);
    std::string hex;
    auto collect = [](const void* data, size_t size, void* out) {
        static constexpr char kDigits[] = "0123456789abcdef";
        auto* text = static_cast<std::string*>(out);
        for (size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<const uint8_t*>(data)[i];
            text->push_back(kDigits[byte >> 4]);
            text->push_back(kDigits[byte & 15]);
        }
    };
    build(context, +collect, &hex);
    vysp_context_destroy(context);
    return hex;
}

std::string page_query(int port) {
    const std::string init = frame_hex([](vysp_context_t* c, vysp_send_func_t s, void* u) {
        return vysp_request_initialize(c, 1, kUrl, kPlaceholderSubscriptionId, s, u);
    });
    const std::string list = frame_hex([](vysp_context_t* c, vysp_send_func_t s, void* u) {
        return vysp_request_list_devices(c, 2, s, u);
    });
    const std::string gaze = frame_hex([](vysp_context_t* c, vysp_send_func_t s, void* u) {
        return vysp_request_gaze_point_start(c, 3, s, u);
    });
    return "?port=" + std::to_string(port) + "&init=" + init + "&list=" + list + "&gaze=" + gaze +
           "&url=" + std::string(kUrl);
}

class EngineInABrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!irvos::testing::browser_available()) GTEST_SKIP() << "no headless browser";
        std::string error;
        ASSERT_TRUE(stack_.start_tracker(&error)) << error;
        ASSERT_TRUE(stack_.start_engine(&error)) << error;
        ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return loopback_port_open(stack_.web_socket_port()); },
                                                              20'000))
            << stack_.lines();
    }
    EngineStack stack_;
};

TEST_F(EngineInABrowser, ALocalPageInitializesListsTheDeviceAndReceivesGaze) {
    irvos::testing::StaticHttpServer pages(ENGINE_TEST_PAGES_DIR);
    irvos::testing::PageRun run;
    run.url = "http://localhost:" + std::to_string(pages.port()) + "/engine_gaze.html" +
              page_query(stack_.web_socket_port());
    run.screenshot = std::filesystem::path(IRVOS_BROWSER_SCREENSHOT_DIR) / "engine_gaze_local_page.png";
    const irvos::testing::PageResult result = irvos::testing::run_page(run);
    ASSERT_TRUE(result.done) << result.title << " " << result.error << "\n" << stack_.lines();
    EXPECT_EQ(result.title, std::string("PASS 3 gaze points of ").append(kUrl)) << stack_.lines();
    EXPECT_TRUE(result.screenshot_saved);
    // A page has no process id; it connected to the web-socket server, server 1.
    EXPECT_TRUE(stack_.wait_for_line(" connected for server 1", EngineStack::Match::kContains)) << stack_.lines();
}

// A page without an origin of its own (a local file; sandboxed frames and data: documents of any
// site alike) is refused unless the setting lists "null".
TEST_F(EngineInABrowser, ALocalFilePageIsRefused) {
    irvos::testing::PageRun run;
    run.url = "file://" + std::string(ENGINE_TEST_PAGES_DIR) + "/engine_gaze.html" +
              page_query(stack_.web_socket_port());
    run.screenshot = std::filesystem::path(IRVOS_BROWSER_SCREENSHOT_DIR) / "engine_gaze_file_page.png";
    const irvos::testing::PageResult result = irvos::testing::run_page(run);
    ASSERT_TRUE(result.done) << result.error;
    EXPECT_EQ(result.title.rfind("FAIL", 0), 0u) << result.title;
    EXPECT_TRUE(stack_.wait_for_line("ws_srv: refused a page from origin null")) << stack_.lines();
    EXPECT_EQ(stack_.lines().find("connected for server 1"), std::string::npos) << stack_.lines();
}

TEST_F(EngineInABrowser, APageFromAForeignOriginIsRefused) {
    irvos::testing::StaticHttpServer pages(ENGINE_TEST_PAGES_DIR);
    irvos::testing::PageRun run;
    run.url = "http://foreign.test:" + std::to_string(pages.port()) + "/engine_gaze.html" +
              page_query(stack_.web_socket_port());
    run.extra_flags = {"--host-resolver-rules=MAP foreign.test 127.0.0.1"};
    run.screenshot = std::filesystem::path(IRVOS_BROWSER_SCREENSHOT_DIR) / "engine_gaze_foreign_page.png";
    const irvos::testing::PageResult result = irvos::testing::run_page(run);
    ASSERT_TRUE(result.done) << result.error;
    EXPECT_EQ(result.title.rfind("FAIL", 0), 0u) << result.title;
    EXPECT_TRUE(stack_.wait_for_line("ws_srv: refused a page from origin http://foreign.test:" +
                                     std::to_string(pages.port())))
        << stack_.lines();
    EXPECT_EQ(stack_.lines().find("connected for server 1"), std::string::npos) << stack_.lines();
}

}  // namespace
}  // namespace irvos::engine::testing
