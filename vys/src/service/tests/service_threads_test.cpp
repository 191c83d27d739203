// The service core entered from several threads at once, as the engine's two servers and the
// device manager enter it: connects, requests, disconnects and clean-up passes of two servers
// while samples flow. Run under ThreadSanitizer as well.
#include <atomic>
#include <thread>

#include "vys/src/service/tests/service_fixture.h"

namespace irvos::vys::testing {
namespace {

constexpr int kRounds = 40;

TEST_F(ServiceCoreTest, TwoServersAndTheDeviceManagerCallInAtOnce) {
    create(16);
    add_device(kDevice);
    std::atomic<bool> done{false};
    std::thread samples([&] {
        const platmod_gaze_point_t point{1, 1, {0.5F, 0.5F}};
        while (!done) {
            fake_->gaze(kDevice.c_str(), &point);
            std::this_thread::yield();
        }
    });
    std::thread passes([&] {
        while (!done) {
            vys_process_pending_disconnects(core_);
            std::this_thread::yield();
        }
    });
    const auto serve = [&](uint32_t server) {
        for (int round = 0; round < kRounds; ++round) {
            // The same connection ids every round: a server hands them out again at once.
            const Client client = connect(0, 1, server, 100 + server);
            const std::optional<Received> initialized = initialize(client, kDevice);
            ASSERT_TRUE(initialized.has_value());
            EXPECT_EQ(initialized->op_error(), VYSP_OP_ERROR_NO_ERROR);
            const std::optional<Received> started =
                ask(client, 2, [](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
                    return vysp_request_gaze_point_start(c, id, s, u);
                });
            ASSERT_TRUE(started.has_value());
            EXPECT_EQ(started->op_error(), VYSP_OP_ERROR_NO_ERROR);
            EXPECT_EQ(vys_on_disconnect(core_, client.subscriptions, server), VYS_ERROR_NO_ERROR);
            EXPECT_EQ(vys_on_disconnect(core_, client.commands, server), VYS_ERROR_NO_ERROR);
            vys_process_pending_disconnects(core_);
        }
    };
    std::thread first(serve, 1u);
    std::thread second(serve, 2u);
    first.join();
    second.join();
    done = true;
    samples.join();
    passes.join();
    ASSERT_EQ(vys_process_pending_disconnects(core_), VYS_ERROR_NO_ERROR);

    EXPECT_EQ(counts(kDevice, PLATMOD_STREAM_GAZE_POINT).subscribed, 0u);
    // Every slot is free again.
    for (int32_t id = 0; id < 16; ++id) {
        EXPECT_EQ(vys_on_command_connect(core_, id, 3, 1), VYS_ERROR_NO_ERROR) << id;
        EXPECT_EQ(vys_on_subscription_connect(core_, id, 3), VYS_ERROR_NO_ERROR) << id;
    }
}

}  // namespace
}  // namespace irvos::vys::testing
