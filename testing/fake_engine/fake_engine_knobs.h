// Knobs that make the fake engine misbehave the way a slow, buggy or distant engine can, so
// that tests reach the engine-service client's error paths, and the messages it pushes on
// subscription connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "modules/vysp/vysp_enums.h"

namespace irvos::testing {

// How a frame's bytes go out: cut into `pieces` parts of nearly equal size (at most one per
// byte), written `gap` apart. With `hold`, only the first part is written; the rest waits for
// FakeEngine::release_held(), so a test decides exactly when the frame completes.
struct WriteSplit {
    int pieces = 1;
    std::chrono::milliseconds gap{20};
    bool hold = false;
};

enum class AnswerIdFault : uint8_t {
    kNone,
    kStale,  // the answer carries the request's id - 1, as a late answer to the request before
    kWrong,  // the answer carries the request's id + 0x10000
};

// What the fake does to the answers of one request type. A fault changes what is sent; the
// engine's own work happens as without it, except that a forced non-zero op error leaves
// subscriptions, the current profile and the firmware permission as they were.
struct AnswerFault {
    bool silent = false;  // no answer
    AnswerIdFault transaction_id = AnswerIdFault::kNone;
    std::optional<vysp_op_error_t> op_error{};  // this op error in the answer
    bool invalid_operation = false;  // the invalid-operation message (op error 6 unless op_error)
    // In place of the answer, a head-pose sample (subscription type 8) with this time stamp and
    // the request's transaction id: a message of a type the client does not await.
    std::optional<int64_t> head_pose_instead{};
    std::chrono::milliseconds delay{0};  // the answer's first byte leaves this much later
    WriteSplit split{};
    int times = 0;  // how many answers it applies to; 0: until clear_faults()
};

// The subscriptions a command connection can hold.
enum class FakeSubscription : uint8_t { kHeadPose, kGazePoint, kUserPresence, kDeviceListChanges };

// One head-pose sample as the engine forwards it (subscription type 8).
struct FakeHeadPose {
    int64_t timestamp_us = 0;
    float position[3] = {0.0F, 0.0F, 600.0F};
    float rotation[3] = {0.0F, 0.0F, 0.0F};
    uint32_t position_validity = 1;
    uint32_t rotation_validity[3] = {1, 1, 1};
};

// One change of the device list (subscription type 37), in the protocol's values.
struct FakeDeviceListChange {
    int64_t timestamp_us = 0;
    std::string url;
    vysp_list_change_t change = VYSP_LIST_CHANGE_ADDED;
    vysp_device_readiness_t readiness = VYSP_DEVICE_READINESS_READY;
};

struct PushOptions {
    WriteSplit split{};
    // The engine sends a stream only to its subscribers; with this set the message goes to
    // every subscription connection it has not forgotten, subscribed or not.
    bool to_every_subscription_connection = false;
};

}  // namespace irvos::testing
