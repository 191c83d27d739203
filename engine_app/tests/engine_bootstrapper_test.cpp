// The bootstrapper's socket server over the signed fake platform module: a server whose thread
// ends is replaced under the next server id, after a pause that grows while replacements fail
// at once, and clients of the replacement reach the service core.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine_app/engine_bootstrapper.h"
#include "modules/discovery/tests/run_dir.h"
#include "testing/engine_client/engine_client.h"
#include "testing/fake_platform_module/module_folder.h"
#include "vys/src/service/internal/service_core_types.h"

namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(EngineBootstrapper, ASocketServerThatCannotListenIsReplacedWithPausesAndItsReplacementServesClients) {
    irvos::testing::TempRunDir run_dir;
    const std::filesystem::path missing = run_dir.path() / "later";
    setenv("IRVOS_RUN_DIR", missing.c_str(), 1);  // no such folder yet: every listen fails
    irvos::testing::ModuleFolder folder;
    folder.install(FAKE_PLATMOD_PATH);
    EngineBootstrapper::init(folder.path().parent_path());
    ASSERT_NE(irvos::engine::service_core(), nullptr);
    ASSERT_EQ(irvos::engine::current_socket_server_id(), EngineBootstrapper::kFirstSocketServerId);

    startSocketServer();
    ASSERT_TRUE(eventually([] { return irvos::engine::current_socket_server_id() >= 4; }));
    // Pauses of 0.1, 0.2, 0.4, 0.8 s ...: a handful of replacements in a second, not thousands.
    std::this_thread::sleep_for(1s);
    const uint32_t after_a_second = irvos::engine::current_socket_server_id();
    EXPECT_LE(after_a_second, 8u);

    std::filesystem::create_directory(missing);
    irvos::testing::EngineClient client;
    ASSERT_TRUE(client.connect(30s));
    const std::optional<irvos::testing::EngineMessage> initialized = client.initialize("");
    ASSERT_TRUE(initialized.has_value());
    EXPECT_EQ(initialized->op_error, VYSP_OP_ERROR_NO_ERROR);
    EXPECT_GT(irvos::engine::current_socket_server_id(), after_a_second - 1);
    ASSERT_TRUE(client.list_devices().has_value());  // answers reach the client of the replacement
}

// A socket server whose thread ends is replaced; its clients' disconnections reach the core, so
// their records and streams go with them, also while samples are on their way to them.
TEST(EngineBootstrapper, TheClientsOfAReplacedSocketServerAreCleanedUpInTheCore) {
    irvos::testing::TempRunDir run_dir;
    setenv("IRVOS_RUN_DIR", run_dir.path().c_str(), 1);
    irvos::testing::ModuleFolder folder;
    folder.install(FAKE_PLATMOD_PATH);
    irvos::testing::FakeModuleControl module(folder / "libplatmod_fake.so");
    ASSERT_TRUE(module.bound()) << module.error();
    EngineBootstrapper::init(folder.path().parent_path());
    vys_context_t* core = irvos::engine::service_core();
    ASSERT_NE(core, nullptr);
    const std::string url = "irvos-itp://IRVOS-RESTART-1";
    const platmod_device_change_t added = irvos::testing::FakeModuleControl::change(PLATMOD_DEVICE_ADDED, url);
    module.report(&added);
    ASSERT_TRUE(eventually([&] { return devmgr_device_exists(core->devmgr, url.c_str()); }));

    startSocketServer();
    irvos::testing::EngineClient client;
    ASSERT_TRUE(client.connect(30s));
    ASSERT_EQ(client.initialize(url)->op_error, VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(client.start_gaze()->op_error, VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(module.counts(url.c_str(), PLATMOD_STREAM_GAZE_POINT).subscribed, 1u);

    // Gaze flows to the client all along.
    std::atomic<bool> flowing{true};
    std::thread samples([&] {
        for (int64_t t = 1; flowing; ++t) {
            const platmod_gaze_point_t point{t, 1, {0.5F, 0.5F}};
            module.gaze(url.c_str(), &point);
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(client.next_data().has_value());
    const uint32_t first = irvos::engine::current_socket_server_id();
    sock_srv_stop(irvos::engine::current_socket_server());
    const bool replaced = eventually([&] { return irvos::engine::current_socket_server_id() > first; });
    const bool ended =
        eventually([&] { return module.counts(url.c_str(), PLATMOD_STREAM_GAZE_POINT).subscribed == 0; });
    flowing = false;
    samples.join();
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(ended);

    // The replacement serves, and a client of it may subscribe the stream anew.
    irvos::testing::EngineClient next;
    ASSERT_TRUE(next.connect(30s));
    ASSERT_EQ(next.initialize(url)->op_error, VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(next.start_gaze()->op_error, VYSP_OP_ERROR_NO_ERROR);
    EXPECT_EQ(module.counts(url.c_str(), PLATMOD_STREAM_GAZE_POINT).subscribed, 1u);
}

}  // namespace
