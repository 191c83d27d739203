// The engine-service client's subscription connection against the fake engine: head poses into
// a device block's ring, device-list changes into an engine handle's ring, frames split over
// reads, the transport lent to a waiter, and the reconnect that resumes the subscriptions.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "src/core/callback_flag.h"
#include "src/core/engine.h"
#include "src/core/sif_lock.h"
#include "src/core/tests/device_block.h"
#include "src/core/tests/services_fixture.h"

namespace irvos::testing {
namespace {

using namespace std::chrono_literals;

// Adds a device block to the connected client, as the place where head poses read from the
// subscription connection are queued. Tests push a pose from the fake engine, let the client
// process its connection, and look into the block's ring.
class ServicesSubscriptionsTest : public ServicesTest {
protected:
    size_t head_poses() const {
        // The ring is read under the block's buffer lock, the same way in both helpers here.
        core::SifLock lock(block_->buffer_lock);
        return static_cast<size_t>(block_->head_pose_ring.size());
    }

    // Reads the subscription connection until the device's ring holds `count` head poses.
    bool read_until_head_poses(size_t count) {
        // The deadline bounds the loop, so a pose that fails to arrive gives false instead of a
        // hanging test.
        const auto deadline = std::chrono::steady_clock::now() + kEnginePatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // An error ends the loop at once. A call that finds no complete frame is no error, so
            // the loop goes on after a short pause.
            if (services_process_subscriptions(context_.get(), block_.device, nullptr) != SERVICES_ERROR_NO_ERROR) {
                return false;
            }
            if (head_poses() >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    core::HeadPoseEntry newest_head_pose() const {
        core::SifLock lock(block_->buffer_lock);
        const auto& ring = block_->head_pose_ring;
        // The write index points at the slot to be filled next, so the newest entry is the one
        // before it. Call this after a pose has arrived; an empty ring has no such entry.
        return ring.slots[static_cast<size_t>(ring.previous(ring.write))];
    }

    BlockDevice block_;
};

TEST_F(ServicesSubscriptionsTest, HeadPosesReachTheDevicesRing) {
    connect();
    ASSERT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NO_ERROR) << logged();
    FakeHeadPose pose{.timestamp_us = 1'234'567, .position = {1.0F, 2.0F, 600.0F}, .rotation = {0.1F, 0.2F, 0.3F}};
    // Clears one of the three rotation axes, so the checks can tell apart a validity kept per axis
    // from one shared by all. The position has a single validity.
    pose.rotation_validity[1] = 0;
    ASSERT_EQ(engine_->push_head_pose(pose), 1u);
    ASSERT_TRUE(read_until_head_poses(1)) << logged();
    const core::HeadPoseEntry entry = newest_head_pose();
    EXPECT_EQ(entry.timestamp_us, 1'234'567);
    EXPECT_EQ(entry.position_validity, 1u);
    EXPECT_FLOAT_EQ(entry.position[2], 600.0F);
    EXPECT_EQ(entry.rotation_validity[0], 1u);
    EXPECT_EQ(entry.rotation_validity[1], 0u);
    EXPECT_FLOAT_EQ(entry.rotation[2], 0.3F);
}

TEST_F(ServicesSubscriptionsTest, AFrameSplitOverTwoReadsWaitsForItsRest) {
    connect();
    ASSERT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NO_ERROR) << logged();
    ASSERT_EQ(engine_->push_head_pose({.timestamp_us = 42}, PushOptions{.split = WriteSplit{.pieces = 2, .hold = true}}),
              1u);
    // Only the first half is there: not an error, nothing delivered yet.
    EXPECT_EQ(services_process_subscriptions(context_.get(), block_.device, nullptr), SERVICES_ERROR_NO_ERROR);
    // The half that was read has to stay with the client between calls, as the engine later sends
    // just the remainder.
    EXPECT_EQ(head_poses(), 0u);
    ASSERT_EQ(engine_->release_held(), 1u);
    ASSERT_TRUE(read_until_head_poses(1)) << logged();
    EXPECT_EQ(newest_head_pose().timestamp_us, 42);
}

TEST_F(ServicesSubscriptionsTest, HeadPosesWithoutADeviceAreDropped) {
    connect();
    ASSERT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NO_ERROR);
    ASSERT_EQ(engine_->push_head_pose({.timestamp_us = 7}), 1u);
    // Without a device there is no ring to fill. The pose is still taken from the connection, and
    // the call succeeds.
    EXPECT_EQ(services_process_subscriptions(context_.get(), nullptr, nullptr), SERVICES_ERROR_NO_ERROR);
    EXPECT_EQ(head_poses(), 0u);
}

TEST_F(ServicesSubscriptionsTest, ATransportLentToAWaiterIsNotRead) {
    connect();
    ASSERT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NO_ERROR);
    // While the transport is lent out, processing leaves it alone and a second request for it gets
    // null; the release further down ends both.
    transport_t* lent = services_acquire_subscription_transport(context_.get());
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(services_acquire_subscription_transport(context_.get()), nullptr);  // one waiter at a time
    ASSERT_EQ(engine_->push_head_pose({.timestamp_us = 9}), 1u);
    int fired = -1;
    // Waits until the pose is there to be read. The empty ring below then shows that processing
    // held back, not that the data was late.
    EXPECT_EQ(transport_wait(&lent, 1, 10'000'000, &fired), TRANSPORT_ERROR_NO_ERROR);
    EXPECT_EQ(services_process_subscriptions(context_.get(), block_.device, nullptr), SERVICES_ERROR_NO_ERROR);
    EXPECT_EQ(head_poses(), 0u);
    services_release_subscription_transport(context_.get());
    // The pose was not lost while the transport was lent: it is delivered by the first reads after
    // the release.
    EXPECT_TRUE(read_until_head_poses(1));
}

TEST_F(ServicesSubscriptionsTest, WaitingForSubscriptionsTellsATimeOut) {
    connect();
    bool timed_out = false;
    // Nothing was pushed, so the wait runs out. That is a success with the flag set, not an error.
    EXPECT_EQ(services_wait_for_subscriptions(context_.get(), 1'000, &timed_out), SERVICES_ERROR_NO_ERROR);
    EXPECT_TRUE(timed_out);
}

TEST_F(ServicesSubscriptionsTest, AnEngineThatGoesAwayIsAConnectionFailure) {
    connect();
    engine_->drop_connections();
    services_error_t read = SERVICES_ERROR_NO_ERROR;
    const auto deadline = std::chrono::steady_clock::now() + kEnginePatience;
    // The loss may not be visible to the first read, so reading goes on until some error appears,
    // and that error has to be the connection failure.
    while (read == SERVICES_ERROR_NO_ERROR && std::chrono::steady_clock::now() < deadline) {
        read = services_process_subscriptions(context_.get(), block_.device, nullptr);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(read, SERVICES_ERROR_CONNECTION_FAILED);
}

TEST_F(ServicesSubscriptionsTest, AReconnectResumesTheSubscriptions) {
    connect();
    ASSERT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NO_ERROR) << logged();
    // The id of the head-pose start, used below to show that a reconnect continues the numbering
    // instead of starting at 1 again as an init does.
    const uint32_t last_id = context_->transaction_id;

    engine_->drop_connections();
    const uint64_t before = engine_->log().last_sequence();
    const services_error_t reconnected = reconnect_with_retries(context_.get());
    ASSERT_EQ(reconnected, SERVICES_ERROR_NO_ERROR) << logged();
    // The test does not ask for head poses again; the start seen after the mark was sent by the
    // reconnect itself.
    const auto resumed = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_HEADPOSE_START, kEnginePatience, before);
    ASSERT_TRUE(resumed.has_value());
    EXPECT_GT(resumed->transaction_id, last_id);  // the counter goes on
    EXPECT_EQ(context_->head_pose_subscribed, 1);
    // One recipient, so the subscription of the dropped connection no longer counts.
    ASSERT_EQ(engine_->push_head_pose({.timestamp_us = 5}), 1u);
    EXPECT_TRUE(read_until_head_poses(1)) << logged();
}

TEST_F(ServicesSubscriptionsTest, AFailedReconnectKeepsWhatWasSubscribed) {
    connect();
    ASSERT_EQ(services_headpose_start(context_.get()), SERVICES_ERROR_NO_ERROR);
    engine_->stop_listening();
    // A single attempt, since it is meant to fail while the engine does not listen.
    EXPECT_EQ(services_reconnect(context_.get()), SERVICES_ERROR_CONNECTION_FAILED);
    // The flag has to survive the failure, because it is what tells a later reconnect which
    // subscription to resume.
    EXPECT_EQ(context_->head_pose_subscribed, 1);
    ASSERT_TRUE(engine_->start_listening());
    const services_error_t reconnected = reconnect_with_retries(context_.get());
    EXPECT_EQ(reconnected, SERVICES_ERROR_NO_ERROR) << logged();
    EXPECT_EQ(engine_->subscribers(FakeSubscription::kHeadPose).size(), 1u);
}

// Records device-list changes in the order delivered. The URL is stored as a string of its own, so
// it stays readable after the callback returns.
struct Changes {
    struct Change {
        std::string url;
        unsigned change;
        unsigned readiness;
        int64_t timestamp_us;
    };
    std::vector<Change> seen;
    static void keep(const char* url, unsigned change, unsigned readiness, int64_t timestamp_us, void* self) {
        static_cast<Changes*>(self)->seen.push_back({url, change, readiness, timestamp_us});
    }
};

class EngineHandleTest : public ServicesTest {
protected:
    void TearDown() override {
        // The handle goes before the base class tears down the engine and the API context it was
        // created with.
        if (engine_handle_ != nullptr) engine_destroy(engine_handle_);
        ServicesTest::TearDown();
    }
    void create_engine_handle() {
        start_engine();
        engine_error_t created = ENGINE_ERROR_NOT_AVAILABLE;
        // Creating the handle connects to the engine, so it gets the same five attempts as the
        // client helpers.
        for (int attempt = 0; attempt < 5 && created != ENGINE_ERROR_NO_ERROR; ++attempt) {
            created = engine_create(api_, &engine_handle_);
        }
        ASSERT_EQ(created, ENGINE_ERROR_NO_ERROR) << logged();
    }
    irvos_engine_t* engine_handle_ = nullptr;
};

TEST_F(EngineHandleTest, SixChangesBeforeOneDeliveryLeaveTheLastFour) {
    create_engine_handle();
    ASSERT_EQ(services_device_list_change_start(&engine_handle_->services), SERVICES_ERROR_NO_ERROR) << logged();
    Changes changes;
    engine_handle_->device_list_change_callback = Changes::keep;
    engine_handle_->device_list_change_user_data = &changes;
    // The changes are stamped 1 to 6. The ring keeps four, so 1 and 2 are dropped before delivery.
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(engine_->push_device_list_change({.timestamp_us = i, .url = "irvos-itp://IRVOS-" + std::to_string(i),
                                                    .change = VYSP_LIST_CHANGE_REMOVED}),
                  1u);
    }
    // Every push is written before it returns, so one call reads all six.
    ASSERT_EQ(engine_process_callbacks(engine_handle_), ENGINE_ERROR_NO_ERROR) << logged();
    ASSERT_EQ(changes.seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Index 0 must hold change 3 and index 3 change 6, oldest first.
        EXPECT_EQ(changes.seen[i].timestamp_us, static_cast<int64_t>(i + 3));
        EXPECT_EQ(changes.seen[i].url, "irvos-itp://IRVOS-" + std::to_string(i + 3));
        EXPECT_EQ(changes.seen[i].change, VYSP_LIST_CHANGE_REMOVED);
        // The pushes leave readiness unset, so this is the fake engine's default value.
        EXPECT_EQ(changes.seen[i].readiness, VYSP_DEVICE_READINESS_READY);
    }
    // Delivered once.
    ASSERT_EQ(engine_process_callbacks(engine_handle_), ENGINE_ERROR_NO_ERROR);
    EXPECT_EQ(changes.seen.size(), 4u);
}

TEST_F(EngineHandleTest, TheCallbackRunsAsACallback) {
    create_engine_handle();
    ASSERT_EQ(services_device_list_change_start(&engine_handle_->services), SERVICES_ERROR_NO_ERROR);
    struct Seen {
        irvos_api_t* api;
        bool in_callback = false;
    } seen{api_};
    // Without captures the lambda converts to a function pointer; the record to fill arrives
    // through the user-data pointer.
    engine_handle_->device_list_change_callback = [](const char*, unsigned, unsigned, int64_t, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->in_callback = is_callback_in_progress(s->api);
    };
    engine_handle_->device_list_change_user_data = &seen;
    ASSERT_EQ(engine_->push_device_list_change({.url = "irvos-itp://IRVOS-1"}), 1u);
    ASSERT_EQ(engine_process_callbacks(engine_handle_), ENGINE_ERROR_NO_ERROR);
    EXPECT_TRUE(seen.in_callback);
    // The mark is tied to the duration of the call and has to be gone once processing returns, or
    // the context would seem to be inside a callback still.
    EXPECT_FALSE(is_callback_in_progress(api_));
}

TEST_F(EngineHandleTest, WithoutAnEngineCreationFails) {
    // Starts out non-null so that the check below proves a failed creation clears the caller's
    // handle.
    irvos_engine_t* handle = reinterpret_cast<irvos_engine_t*>(this);
    EXPECT_EQ(engine_create(api_, &handle), ENGINE_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(handle, nullptr);
    // A null API context is told apart from an absent engine by an error of its own.
    EXPECT_EQ(engine_create(nullptr, &handle), ENGINE_ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace irvos::testing
