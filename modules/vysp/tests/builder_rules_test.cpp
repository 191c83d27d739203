// What the builders put on the wire (fields written or left out) and how they refuse bad
// arguments or a lack of memory: an error, one log line, and nothing sent.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "modules/vysp/tests/vysp_test_support.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp::testing {
namespace {

// Calls the public builders with a Codec collecting the frames, then inspects those frames through
// the generated schema instead of the parser, because only the raw table tells a missing field
// from one that holds its default. The root helper skips the 12-byte header and op casts the union
// to the expected table; both return views into the frame, which must outlive them. Where a
// builder has to refuse, the tests look at the result, the frames and the log together, and with a
// live context they then send another message on it.
const flatbuf::message& root(const Bytes& frame) {
    return *flatbuffers::GetRoot<flatbuf::message>(frame.data() + 12);
}

// The union's content is an untyped pointer and the cast does not look at op_type, so Table must
// be the op that the test sent in this frame.
template <typename Table>
const Table& op(const Bytes& frame) {
    const auto* table = static_cast<const Table*>(root(frame).op());
    EXPECT_NE(table, nullptr);
    return *table;
}

// Three frames are sent: id 0, then id 0 with error 0, then id 5 with error 9. The first two show
// the omissions, the third the error that does get written.
TEST(BuilderRules, TransactionIdZeroAndOpErrorZeroAreLeftOut) {
    Codec codec;
    ASSERT_EQ(vysp_request_headpose_start(codec.context(), 0, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_response_headpose_start(codec.context(), 0, 0, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_response_headpose_start(codec.context(), 5, 9, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    EXPECT_FALSE(field_present(&root(codec.frames[0]), flatbuf::message::VT_ID));
    // The op type is still there although the id is missing, so the frame can be told apart
    // without an id.
    EXPECT_EQ(root(codec.frames[0]).op_type(), flatbuf::op_union_request_headpose_start);
    EXPECT_FALSE(field_present(root(codec.frames[1]).op(), flatbuf::response_headpose_start::VT_OP_ERROR));
    // The caller passed 9 and the wire carries 1: the receiver learns that the op failed, not the
    // caller's number.
    EXPECT_EQ(op<flatbuf::response_headpose_start>(codec.frames[2]).op_error(), 1u);
}

// Validity is the reverse of the other scalars: 1 is the value left out and 0 the one written. The
// two messages differ in the position validity and in which half of the timestamp is zero.
TEST(BuilderRules, HeadPoseWritesValiditiesOnlyWhenNotOne) {
    Codec codec;
    ASSERT_EQ(vysp_subscription_headpose(codec.context(), 1, 1, kZero3, kZero3, 1, kValid3, Codec::send, codec.sink()),
              VYSP_ERROR_NO_ERROR);
    // 0x100000000 is 2 to the power of 32, so the high half is 1 and the low half 0. The timestamp
    // 1 of the first message splits the other way, into high 0 and low 1.
    ASSERT_EQ(vysp_subscription_headpose(codec.context(), 1, 0x100000000LL, kZero3, kZero3, 0, kValid3, Codec::send,
                                         codec.sink()),
              VYSP_ERROR_NO_ERROR);
    using T = flatbuf::subscription_headpose;
    const void* all_valid = root(codec.frames[0]).op();
    // Besides the validities of 1, the list holds coordinates that are 0 and the high half of a
    // small timestamp, all equal to their defaults.
    for (auto field : {T::VT_POSITION_VALIDITY, T::VT_ROTATION_VALIDITY_X, T::VT_ROTATION_VALIDITY_Y,
                       T::VT_ROTATION_VALIDITY_Z, T::VT_POSITION_X, T::VT_ROTATION_Z, T::VT_TIMESTAMP_HI}) {
        EXPECT_FALSE(field_present(all_valid, field)) << field;
    }
    EXPECT_TRUE(field_present(all_valid, T::VT_TIMESTAMP_LO));
    const void* position_invalid = root(codec.frames[1]).op();
    EXPECT_TRUE(field_present(position_invalid, T::VT_POSITION_VALIDITY));
    // Presence alone would not do: the value must read 0, because a missing validity stands for 1.
    EXPECT_EQ(op<T>(codec.frames[1]).position_validity(), 0u);
    EXPECT_TRUE(field_present(position_invalid, T::VT_TIMESTAMP_HI));
    EXPECT_FALSE(field_present(position_invalid, T::VT_TIMESTAMP_LO));
}

// Each message carries a value outside its field's range. The builders still succeed, so such a
// value is no bad argument; it is folded or cut to a byte, and a result of 0 is then left out.
TEST(BuilderRules, FlagsAndEnumsOutOfRangeAreLeftOut) {
    Codec codec;
    vysp_features_t features{};
    // 256 has a low byte of 0, so the feature vanishes although the caller's value was not 0.
    // 0x105 has a low byte of 5 and stays.
    features.feature_1 = 256;
    features.feature_3 = 0x105;
    ASSERT_EQ(vysp_response_initialize(codec.context(), 1, 0, &features, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_subscription_gaze_point(codec.context(), 1, 2, 0, 0, 0, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_request_set_fw_upgrade_allowed(codec.context(), 1, 2, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_subscription_user_presence(codec.context(), 1, 0, 3, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    vysp_device_info_t device{};
    // 3 is the highest state that is written, so 4 folds to 0.
    device.display_info_state = 4;
    ASSERT_EQ(vysp_response_list_devices(codec.context(), 1, 0, &device, 1, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    // Stops the test here if a frame is missing, since the checks below index all five.
    ASSERT_EQ(codec.frames.size(), 5u);

    const void* init = root(codec.frames[0]).op();
    EXPECT_FALSE(field_present(init, flatbuf::response_initialize::VT_FEATURE_1));
    // The low byte travels as it is.
    const auto* raw = static_cast<const flatbuffers::Table*>(init);
    // Read as a plain byte to see the 5 itself, whatever type the generated accessor returns.
    EXPECT_EQ(raw->GetField<uint8_t>(flatbuf::response_initialize::VT_FEATURE_3, 0), 5);
    EXPECT_FALSE(field_present(root(codec.frames[1]).op(), flatbuf::subscription_gaze_point::VT_VALIDITY));
    EXPECT_FALSE(field_present(root(codec.frames[2]).op(), flatbuf::request_set_fw_upgrade_allowed::VT_ALLOWED));
    EXPECT_FALSE(field_present(root(codec.frames[3]).op(), flatbuf::subscription_user_presence::VT_STATUS));
    const auto& list = op<flatbuf::response_list_devices>(codec.frames[4]);
    ASSERT_EQ(list.devices()->size(), 1u);
    const auto* entry = list.devices()->Get(0);
    EXPECT_FALSE(field_present(entry, flatbuf::device_info_table::VT_DISPLAY_INFO_STATE));
    // Every text goes out, even empty, and the display information with its rectangle.
    EXPECT_NE(entry->url(), nullptr);
    EXPECT_NE(entry->extra_info(), nullptr);
    // An assertion and not an expectation, because the next line dereferences the pointer.
    ASSERT_NE(entry->display_info(), nullptr);
    EXPECT_NE(entry->display_info()->virtual_bounds_px(), nullptr);
}

// A null array is accepted when its count is 0. The receiver then finds a vector of size 0, which
// differs from a field that is missing.
TEST(BuilderRules, EmptyListsAreSentAsPresentEmptyVectors) {
    Codec codec;
    ASSERT_EQ(vysp_response_list_devices(codec.context(), 1, 0, nullptr, 0, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_request_notify_stream_status(codec.context(), 1, nullptr, 0, nullptr, 0, Codec::send, codec.sink()),
              VYSP_ERROR_NO_ERROR);
    ASSERT_NE(op<flatbuf::response_list_devices>(codec.frames[0]).devices(), nullptr);
    EXPECT_EQ(op<flatbuf::response_list_devices>(codec.frames[0]).devices()->size(), 0u);
    const auto& status = op<flatbuf::request_notify_stream_status>(codec.frames[1]);
    ASSERT_NE(status.started(), nullptr);
    ASSERT_NE(status.stopped(), nullptr);
    // Sizes are unsigned, so a sum of 0 proves that both are 0.
    EXPECT_EQ(status.started()->size() + status.stopped()->size(), 0u);
}

using Builder = std::function<vysp_error_t(vysp_context_t*, vysp_send_func_t, void*)>;

// One call that must be refused. The name is both the trace text and the function expected in the
// log line.
struct Refusal {
    const char* function;
    // Receives the context, the send function and its user data. Rows that test a missing send
    // function ignore the second argument and pass null themselves.
    Builder build;
};

// The rows cover a null send function, null records and arrays, and negative counts. A null array
// is an error only together with a count above 0; with 0 it is an empty list, as the test before
// this one shows.
TEST(BuilderRules, RefusesNullPointersAndBadCountsWithOneLineAndNothingSent) {
    // The lambdas capture these locals by reference, so they are declared ahead of the table and
    // live as long as it does.
    const float v[3] = {};
    const vysp_profile_t profile{};
    const vysp_device_info_t device{};
    const vysp_stream_t stream = 1;
    const vysp_features_t features{};
    const Refusal refusals[] = {
        {"vysp_request_headpose_start", [](auto c, auto, auto u) { return vysp_request_headpose_start(c, 1, nullptr, u); }},
        {"vysp_signal_invalid_operation", [](auto c, auto, auto u) { return vysp_signal_invalid_operation(c, 1, 6, nullptr, u); }},
        {"vysp_request_initialize", [](auto c, auto s, auto u) { return vysp_request_initialize(c, 1, nullptr, 0, s, u); }},
        {"vysp_response_initialize", [](auto c, auto s, auto u) { return vysp_response_initialize(c, 1, 0, nullptr, s, u); }},
        {"vysp_response_initialize", [&](auto c, auto, auto u) { return vysp_response_initialize(c, 1, 0, &features, nullptr, u); }},
        {"vysp_subscription_headpose", [&](auto c, auto s, auto u) { return vysp_subscription_headpose(c, 1, 0, nullptr, v, 1, kValid3, s, u); }},
        {"vysp_subscription_headpose", [&](auto c, auto s, auto u) { return vysp_subscription_headpose(c, 1, 0, v, nullptr, 1, kValid3, s, u); }},
        {"vysp_subscription_headpose", [&](auto c, auto s, auto u) { return vysp_subscription_headpose(c, 1, 0, v, v, 1, nullptr, s, u); }},
        {"vysp_subscription_head_pose_v2", [&](auto c, auto s, auto u) { return vysp_subscription_head_pose_v2(c, 1, 0, v, v, 1, nullptr, s, u); }},
        {"vysp_response_get_display_info", [](auto c, auto s, auto u) { return vysp_response_get_display_info(c, 1, 0, nullptr, 1, 1, s, u); }},
        {"vysp_response_list_devices", [](auto c, auto s, auto u) { return vysp_response_list_devices(c, 1, 0, nullptr, 1, s, u); }},
        {"vysp_response_list_devices", [&](auto c, auto s, auto u) { return vysp_response_list_devices(c, 1, 0, &device, -1, s, u); }},
        {"vysp_response_list_profiles", [](auto c, auto s, auto u) { return vysp_response_list_profiles(c, 1, 0, nullptr, 2, s, u); }},
        {"vysp_response_list_profiles", [&](auto c, auto s, auto u) { return vysp_response_list_profiles(c, 1, 0, &profile, -3, s, u); }},
        {"vysp_response_get_current_profile", [](auto c, auto s, auto u) { return vysp_response_get_current_profile(c, 1, 0, nullptr, s, u); }},
        {"vysp_request_set_current_profile", [](auto c, auto s, auto u) { return vysp_request_set_current_profile(c, 1, nullptr, s, u); }},
        {"vysp_request_notify_stream_status", [&](auto c, auto s, auto u) { return vysp_request_notify_stream_status(c, 1, nullptr, 1, &stream, 1, s, u); }},
        {"vysp_request_notify_stream_status", [&](auto c, auto s, auto u) { return vysp_request_notify_stream_status(c, 1, &stream, 1, &stream, -1, s, u); }},
        {"vysp_subscription_wearable", [&](auto c, auto s, auto u) { return vysp_subscription_wearable(c, 1, 0, 1, nullptr, 1, v, s, u); }},
        {"vysp_subscription_wearable", [&](auto c, auto s, auto u) { return vysp_subscription_wearable(c, 1, 0, 1, v, 1, nullptr, s, u); }},
        {"vysp_subscription_device_list_change", [](auto c, auto s, auto u) { return vysp_subscription_device_list_change(c, 0, 1, nullptr, 0, 0, s, u); }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.function);
        // A new codec for each row keeps the frame and line counts free of what earlier rows left
        // behind.
        Codec codec;
        EXPECT_EQ(r.build(codec.context(), Codec::send, codec.sink()), VYSP_ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(codec.frames.empty());
        ASSERT_EQ(codec.log.lines.size(), 1u);
        // The number in brackets is the error code in eight hexadecimal digits, as log_error
        // prints it.
        EXPECT_TRUE(is_log_line(codec.log.lines[0], "service_protocol", "VYSP_ERROR_INVALID_PARAMETER\" (00000002)",
                                r.function))
            << codec.log.lines[0];
        // The context is still usable.
        EXPECT_EQ(vysp_request_list_devices(codec.context(), 2, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    }
}

// The sink belongs to the context, so without one there is nowhere to log. In the second call
// every pointer is null, and the context still has to be checked before anything is read through
// it.
TEST(BuilderRules, NullContextIsRefusedWithoutALogLine) {
    EXPECT_EQ(vysp_request_list_devices(nullptr, 1, Codec::send, nullptr), VYSP_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vysp_subscription_headpose(nullptr, 1, 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr),
              VYSP_ERROR_INVALID_PARAMETER);
}

TEST(BuilderRules, AFailedAllocationSendsNothingAndTheNextMessageWorks) {
    // Fail at each allocation a large message makes in turn: the builder's first block, its
    // growth, the list of entry offsets and the output buffer.
    std::vector<vysp_device_info_t> devices(12);
    // Twelve entries with full urls make the message outgrow its first block. The last byte of
    // each url stays 0 from the vector's initialisation.
    for (auto& d : devices) {
        std::memset(d.url, 'u', sizeof d.url - 1);
    }
    // The budget is the number of allocations that succeed before one fails. Each round lets one
    // more through, which moves the failure one step further along the message.
    for (int budget = 0; budget < 8; ++budget) {
        SCOPED_TRACE(budget);
        TestAllocator allocator;
        Codec codec(&allocator);
        // Set after the codec exists, so that the context's own two buffers do not use it up.
        allocator.budget = budget;
        const vysp_error_t error = vysp_response_list_devices(codec.context(), 1, 0, devices.data(), 12, Codec::send,
                                                              codec.sink());
        // -1 lifts the limit, so the second attempt below can allocate freely.
        allocator.budget = -1;
        // The first budget that suffices ends the loop, as there is no later step left to fail. It
        // must be 3 or more, which shows that the message made at least three allocations.
        if (error == VYSP_ERROR_NO_ERROR) {
            ASSERT_EQ(codec.frames.size(), 1u);
            EXPECT_GT(budget, 2);
            break;
        }
        EXPECT_EQ(error, VYSP_ERROR_INVALID_DATA);
        EXPECT_TRUE(codec.frames.empty());
        ASSERT_EQ(codec.log.lines.size(), 1u);
        EXPECT_TRUE(is_log_line(codec.log.lines[0], "service_protocol", "VYSP_ERROR_INVALID_DATA\" (00000003)",
                                "vysp_response_list_devices"));
        // The same context and devices go out again under id 2, so the frame received below cannot
        // be mistaken for the refused message with id 1.
        ASSERT_EQ(vysp_response_list_devices(codec.context(), 2, 0, devices.data(), 12, Codec::send, codec.sink()),
                  VYSP_ERROR_NO_ERROR);
        ASSERT_EQ(codec.frames.size(), 1u);
        // Parsing the frame shows that nothing of the failed attempt stayed in the builder: one
        // message arrives, with all twelve devices.
        ASSERT_EQ(codec.parse(codec.frames[0]), VYSP_ERROR_NO_ERROR);
        ASSERT_EQ(codec.received.size(), 1u);
        EXPECT_EQ(codec.received[0].message.id, 2u);
        EXPECT_EQ(codec.received[0].devices.size(), 12u);
    }
}

// Each pair takes the last value that is kept and the first that is folded. The fallback differs
// by enum: readiness 8 becomes 7, config tool 8 becomes 3 and presence 3 becomes 0, so one shared
// rule would not serve them.
TEST(BuilderRules, ConvertersFoldLikeTheBuilders) {
    EXPECT_EQ(flatbuf_device_readiness_from_vysp_device_readiness(7), 7u);
    EXPECT_EQ(flatbuf_device_readiness_from_vysp_device_readiness(8), 7u);
    EXPECT_EQ(flatbuf_config_tool_from_vysp_config_tool(7), 7u);
    EXPECT_EQ(flatbuf_config_tool_from_vysp_config_tool(8), 3u);
    EXPECT_EQ(flatbuffer_user_presence_status_from_vysp_user_presence_status(2), 2u);
    EXPECT_EQ(flatbuffer_user_presence_status_from_vysp_user_presence_status(3), 0u);
}

}  // namespace
}  // namespace irvos::vysp::testing
