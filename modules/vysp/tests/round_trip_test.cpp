// Every union member through its builder and back through the parser, with the folds that
// the builders apply on the way.
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <string>

#include <gtest/gtest.h>

#include "modules/vysp/tests/vysp_test_support.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp::testing {
namespace {

using Build = std::function<vysp_error_t(vysp_context_t*, vysp_send_func_t, void*)>;
using Check = std::function<void(const Received&)>;

// Runs each builder and feeds the frame it sends back into the parser of the same Codec. A case
// holds the builder call as a closure over its arguments, so that one loop can drive builders with
// different signatures, together with the type and the values the parser must report. Those
// expected values are the ones after folding and may differ from what was passed in. all_cases
// makes the list, and the test at the end also collects the member numbers found in the frames, so
// a member without a case is noticed.
struct Case {
    const char* name;
    Build build;
    vysp_op_type_t type;  // as the parser reports it
    Check check;
};

// The four bytes all differ, so an id that was cut short or had its bytes swapped would not
// compare equal.
constexpr uint32_t kId = 0x01020304;
constexpr int64_t kTime = -0x123456789ALL;  // negative, and both halves non-zero

// Reads the code through payload.result, the view shared by the answers that op_error_cases
// covers.
void expect_op_error(const Received& r, uint32_t op_error) {
    EXPECT_EQ(r.message.payload.result.op_error, op_error);
}

// Makes a record with all texts and numbers filled in. Just the url and the two values that the
// builder folds are parameters, so the cases can vary them while the rest stays the same for
// comparison.
vysp_device_info_t device(const char* url, uint32_t state, uint32_t readiness) {
    // Starting from zero keeps the bytes behind each text defined, as snprintf writes no further
    // than the terminating zero.
    vysp_device_info_t d{};
    std::snprintf(d.url, sizeof d.url, "%s", url);
    std::snprintf(d.serial_number, sizeof d.serial_number, "IS5-0001");
    std::snprintf(d.model, sizeof d.model, "IS5");
    std::snprintf(d.generation, sizeof d.generation, "5");
    std::snprintf(d.firmware_version, sizeof d.firmware_version, "2.1.0");
    std::snprintf(d.extra_info, sizeof d.extra_info, "extra");
    d.display_info_state = state;
    std::snprintf(d.display_info.display_id, sizeof d.display_info.display_id, "4711");
    d.display_info.physical_size_mm_x = 527;
    d.display_info.physical_size_mm_y = 296;
    d.display_info.virtual_bounds_validity = 1;
    // The negative first value would come back wrong if the bounds were carried as unsigned
    // numbers.
    d.display_info.virtual_bounds_px = {-1920, 0, 1920, 1080};
    d.readiness = readiness;
    return d;
}

// Makes the case for a message that has nothing but its id. The builder is passed as a plain
// function pointer, so only functions with exactly this signature fit; the ones with an op error
// go through op_error_cases.
Case empty_case(const char* name, vysp_error_t (*builder)(vysp_context_t*, uint32_t, vysp_send_func_t, void*),
                vysp_op_type_t type) {
    return {name, [builder](vysp_context_t* c, vysp_send_func_t s, void* u) { return builder(c, kId, s, u); },
            type, [](const Received& r) {
                vysp_message_t zero{};
                // Compares the whole payload byte by byte, so a value left behind in any of its
                // members is found, not only one in the member that a certain type would use.
                EXPECT_EQ(std::memcmp(&r.message.payload, &zero.payload, sizeof zero.payload), 0);
            }};
}

// Op error 9 is out of range and travels as 1; 7 travels as is.
std::vector<Case> op_error_cases(const char* name,
                                 vysp_error_t (*builder)(vysp_context_t*, uint32_t, uint32_t, vysp_send_func_t, void*),
                                 vysp_op_type_t type) {
    std::vector<Case> cases;
    // The first number goes to the builder and the second is what the parser must report. Both
    // cases carry the same name, so the trace of a failure does not tell them apart; the compared
    // values do.
    for (const auto& [sent, read] : {std::pair{7u, 7u}, std::pair{9u, 1u}}) {
        cases.push_back({name, [builder, sent](vysp_context_t* c, vysp_send_func_t s, void* u) {
                             return builder(c, kId, sent, s, u);
                         },
                         type, [read](const Received& r) { expect_op_error(r, read); }});
    }
    return cases;
}

// The expected numbers repeat the literals in head_pose_build, so the two must be changed
// together.
void check_head_pose(const Received& r) {
    const auto& h = r.message.payload.head_pose;
    EXPECT_EQ(h.timestamp_us, kTime);
    EXPECT_FLOAT_EQ(h.position_x, 1.5f);
    EXPECT_FLOAT_EQ(h.position_y, -2.5f);
    EXPECT_FLOAT_EQ(h.position_z, 600.0f);
    EXPECT_FLOAT_EQ(h.rotation_x, 0.0f);
    EXPECT_FLOAT_EQ(h.rotation_y, 0.25f);
    // NaN is not equal to itself, so an ordinary comparison would fail even when the value arrived
    // intact.
    EXPECT_TRUE(std::isnan(h.rotation_z));
    // A head-pose validity that is missing on the wire reads as 1, so a 0 read here proves that it
    // was really sent.
    EXPECT_EQ(h.position_validity, 0u);
    EXPECT_EQ(h.rotation_validity_x, 1u);
    // The 5 arrives unchanged: head-pose validities are not folded, unlike the validity of a gaze
    // point, where 2 becomes 0.
    EXPECT_EQ(h.rotation_validity_y, 5u);
    EXPECT_EQ(h.rotation_validity_z, 0u);
}

// Makes the same pose for whichever generation's builder it is given, so check_head_pose can judge
// both. The builder is captured by value because the closure runs long after this function has
// returned.
template <typename Builder>
Build head_pose_build(Builder builder) {
    return [builder](vysp_context_t* c, vysp_send_func_t s, void* u) {
        const float position[3] = {1.5f, -2.5f, 600.0f};
        const float rotation[3] = {0.0f, 0.25f, NAN};
        const uint32_t rotation_validity[3] = {1, 5, 0};
        // The 0 between the two arrays is the validity of the position; the rotation has one
        // validity for each axis.
        return builder(c, kId, kTime, position, rotation, 0, rotation_validity, s, u);
    };
}

// Lists the cases roughly in the order of the members. The order has no effect on the result,
// because each case runs in a Codec of its own, and a member may have several cases when it has
// folds to show.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    // Appends a batch, for the helpers that return more than one case.
    auto add = [&cases](std::vector<Case> more) { cases.insert(cases.end(), more.begin(), more.end()); };

    add(op_error_cases("invalid_operation", vysp_signal_invalid_operation, VYSP_OP_TYPE_INVALID_OPERATION));
    cases.push_back({"request_initialize",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         return vysp_request_initialize(c, kId, "irvos-itp://IRVOS-IS5-0001", 77, s, u);
                     },
                     VYSP_OP_TYPE_REQUEST_INITIALIZE, [](const Received& r) {
                         EXPECT_TRUE(r.has_text);
                         EXPECT_EQ(r.text, "irvos-itp://IRVOS-IS5-0001");
                         EXPECT_EQ(r.message.payload.request_initialize.client_id, 77u);
                     }});
    cases.push_back({"response_initialize (twelve features, f4 to f7 not read)",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         vysp_features_t f;
                         uint32_t* flags = reinterpret_cast<uint32_t*>(&f);
                         // The struct is not initialised before this, so the fill has to reach
                         // each flag. It treats the struct as twelve consecutive 32-bit values; a
                         // member of another size would break that, and the count has to follow if
                         // a flag is added.
                         std::fill(flags, flags + 12, 1u);
                         return vysp_response_initialize(c, kId, 0, &f, s, u);
                     },
                     VYSP_OP_TYPE_RESPONSE_INITIALIZE, [](const Received& r) {
                         const auto& f = r.message.payload.response_initialize.features;
                         const uint32_t read[] = {f.feature_1, f.feature_2, f.feature_3, f.feature_8, f.feature_9,
                                                  f.feature_10, f.feature_11, f.feature_12};
                         for (uint32_t v : read) EXPECT_EQ(v, 1u);
                         // These four were set to 1 like the rest before the builder ran, and
                         // still come out as 0.
                         for (uint32_t v : {f.feature_4, f.feature_5, f.feature_6, f.feature_7}) EXPECT_EQ(v, 0u);
                     }});
    cases.push_back({"response_initialize (only the low byte counts)",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         vysp_features_t f{};
                         f.feature_1 = 256;  // low byte 0: not sent
                         // The low byte of 0x102 is 2, which is not zero, so the flag is sent and
                         // arrives as 1. The 256 above has a low byte of 0 and counts as not set,
                         // although the whole number is not zero.
                         f.feature_2 = 0x102;
                         return vysp_response_initialize(c, kId, 9, &f, s, u);
                     },
                     VYSP_OP_TYPE_RESPONSE_INITIALIZE, [](const Received& r) {
                         const auto& f = r.message.payload.response_initialize;
                         // The op error 9 is folded to 1 in this answer too, not just in the
                         // answers that hold nothing else.
                         EXPECT_EQ(f.op_error, 1u);
                         EXPECT_EQ(f.features.feature_1, 0u);
                         EXPECT_EQ(f.features.feature_2, 1u);
                     }});
    cases.push_back(empty_case("request_headpose_start", vysp_request_headpose_start, VYSP_OP_TYPE_REQUEST_HEADPOSE_START));
    add(op_error_cases("response_headpose_start", vysp_response_headpose_start, VYSP_OP_TYPE_RESPONSE_HEADPOSE_START));
    cases.push_back(empty_case("request_headpose_stop", vysp_request_headpose_stop, VYSP_OP_TYPE_REQUEST_HEADPOSE_STOP));
    add(op_error_cases("response_headpose_stop", vysp_response_headpose_stop, VYSP_OP_TYPE_RESPONSE_HEADPOSE_STOP));
    cases.push_back({"subscription_headpose", head_pose_build(vysp_subscription_headpose),
                     VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE, check_head_pose});
    cases.push_back(empty_case("request_get_display_info", vysp_request_get_display_info, VYSP_OP_TYPE_REQUEST_GET_DISPLAY_INFO));
    cases.push_back({"response_get_display_info",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         // The op error is not zero, yet the text and the sizes must still arrive:
                         // an answer that reports an error does not lose its other fields.
                         return vysp_response_get_display_info(c, kId, 7, "4711", 527, 0, s, u);
                     },
                     VYSP_OP_TYPE_RESPONSE_GET_DISPLAY_INFO, [](const Received& r) {
                         const auto& d = r.message.payload.response_get_display_info;
                         EXPECT_EQ(d.op_error, 7u);
                         EXPECT_EQ(r.text, "4711");
                         EXPECT_EQ(d.physical_size_mm_x, 527u);
                         EXPECT_EQ(d.physical_size_mm_y, 0u);
                     }});
    cases.push_back(empty_case("request_gaze_point_start", vysp_request_gaze_point_start, VYSP_OP_TYPE_REQUEST_GAZE_POINT_START));
    add(op_error_cases("response_gaze_point_start", vysp_response_gaze_point_start, VYSP_OP_TYPE_RESPONSE_GAZE_POINT_START));
    cases.push_back(empty_case("request_gaze_point_stop", vysp_request_gaze_point_stop, VYSP_OP_TYPE_REQUEST_GAZE_POINT_STOP));
    add(op_error_cases("response_gaze_point_stop", vysp_response_gaze_point_stop, VYSP_OP_TYPE_RESPONSE_GAZE_POINT_STOP));
    // A validity of 2 reads as 0, not as 1, so an unknown value never makes a point count as
    // valid. The coordinates and the time are delivered in both cases.
    for (const auto& [validity, read] : {std::pair{1u, 1u}, std::pair{2u, 0u}}) {
        cases.push_back({"subscription_gaze_point",
                         [validity](vysp_context_t* c, vysp_send_func_t s, void* u) {
                             return vysp_subscription_gaze_point(c, kId, validity, kTime, 0.25f, -0.5f, s, u);
                         },
                         VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT, [read](const Received& r) {
                             const auto& g = r.message.payload.gaze_point;
                             EXPECT_EQ(g.validity, read);
                             EXPECT_EQ(g.timestamp_us, kTime);
                             EXPECT_FLOAT_EQ(g.x, 0.25f);
                             EXPECT_FLOAT_EQ(g.y, -0.5f);
                         }});
    }
    cases.push_back(empty_case("request_list_devices", vysp_request_list_devices, VYSP_OP_TYPE_REQUEST_LIST_DEVICES));
    cases.push_back({"response_list_devices (three, with folds)",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         // The first record is within all ranges, the second has a state and a
                         // readiness that are too high, and the third is there for its url.
                         vysp_device_info_t devices[3] = {device("irvos-itp://IRVOS-A", 3, 3),
                                                          device("", 4, 12), device("", 0, 0)};
                         // A record text without its terminating zero: the builder stops at the array.
                         std::memset(devices[2].url, 'u', sizeof devices[2].url);
                         return vysp_response_list_devices(c, kId, 0, devices, 3, s, u);
                     },
                     VYSP_OP_TYPE_RESPONSE_LIST_DEVICES, [](const Received& r) {
                         // The ASSERT leaves only this lambda, which is enough to keep the
                         // indexing below within the vector; the loop in the test goes on with the
                         // next case.
                         ASSERT_EQ(r.devices.size(), 3u);
                         const auto& a = r.devices[0];
                         EXPECT_STREQ(a.url, "irvos-itp://IRVOS-A");
                         EXPECT_STREQ(a.serial_number, "IS5-0001");
                         EXPECT_STREQ(a.model, "IS5");
                         EXPECT_STREQ(a.generation, "5");
                         EXPECT_STREQ(a.firmware_version, "2.1.0");
                         EXPECT_STREQ(a.extra_info, "extra");
                         EXPECT_EQ(a.display_info_state, 3u);
                         EXPECT_STREQ(a.display_info.display_id, "4711");
                         EXPECT_EQ(a.display_info.physical_size_mm_x, 527u);
                         EXPECT_EQ(a.display_info.physical_size_mm_y, 296u);
                         EXPECT_EQ(a.display_info.virtual_bounds_validity, 1u);
                         EXPECT_EQ(a.display_info.virtual_bounds_px.left, -1920);
                         EXPECT_EQ(a.display_info.virtual_bounds_px.height, 1080);
                         EXPECT_EQ(a.readiness, 3u);
                         EXPECT_EQ(r.devices[1].display_info_state, 0u);  // 4 is not sent
                         EXPECT_EQ(r.devices[1].readiness, 7u);           // 12 is sent as 7
                         // All 256 bytes of the array were filled, and 255 come back, because the
                         // parser's copy needs its last byte for the terminating zero.
                         EXPECT_EQ(std::string(r.devices[2].url), std::string(255, 'u'));
                     }});
    cases.push_back({"response_list_devices (none)",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         // A null array is accepted when the count is 0, so a caller without
                         // devices needs no dummy record.
                         return vysp_response_list_devices(c, kId, 0, nullptr, 0, s, u);
                     },
                     VYSP_OP_TYPE_RESPONSE_LIST_DEVICES, [](const Received& r) { EXPECT_TRUE(r.devices.empty()); }});
    // Tool 5 is within range and passes; 8 is not and becomes 3, the same value to which the
    // parser folds an unknown tool from a peer.
    for (const auto& [tool, read] : {std::pair{5u, 5u}, std::pair{8u, 3u}}) {
        cases.push_back({"request_launch_config_tool",
                         [tool](vysp_context_t* c, vysp_send_func_t s, void* u) {
                             return vysp_request_launch_config_tool(c, kId, tool, s, u);
                         },
                         VYSP_OP_TYPE_REQUEST_LAUNCH_CONFIG_TOOL, [read](const Received& r) {
                             EXPECT_EQ(r.message.payload.request_launch_config_tool.tool, read);
                         }});
    }
    add(op_error_cases("response_launch_config_tool", vysp_response_launch_config_tool, VYSP_OP_TYPE_RESPONSE_LAUNCH_CONFIG_TOOL));
    cases.push_back(empty_case("request_list_profiles", vysp_request_list_profiles, VYSP_OP_TYPE_REQUEST_LIST_PROFILES));
    cases.push_back({"response_list_profiles",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         // The second profile has an empty name and two values out of range, which
                         // must be folded without disturbing the record before it.
                         const vysp_profile_t profiles[2] = {{"Ada", 1, 2}, {"", 3, 7}};
                         return vysp_response_list_profiles(c, kId, 0, profiles, 2, s, u);
                     },
                     VYSP_OP_TYPE_RESPONSE_LIST_PROFILES, [](const Received& r) {
                         ASSERT_EQ(r.profiles.size(), 2u);
                         EXPECT_STREQ(r.profiles[0].name, "Ada");
                         EXPECT_EQ(r.profiles[0].correction, 1u);
                         EXPECT_EQ(r.profiles[0].tracked_eyes, 2u);
                         EXPECT_STREQ(r.profiles[1].name, "");
                         EXPECT_EQ(r.profiles[1].correction, 0u);  // 3 or more is not sent
                         // The 7 becomes 0 in the same way. The parser leaves the values of a
                         // profile list as they come, so it is the builder that folds here.
                         EXPECT_EQ(r.profiles[1].tracked_eyes, 0u);
                     }});
    cases.push_back(empty_case("request_get_current_profile", vysp_request_get_current_profile, VYSP_OP_TYPE_REQUEST_GET_CURRENT_PROFILE));
    cases.push_back({"response_get_current_profile",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         const vysp_profile_t profile = {"Grace", 2, 3};
                         return vysp_response_get_current_profile(c, kId, 4, &profile, s, u);
                     },
                     VYSP_OP_TYPE_RESPONSE_GET_CURRENT_PROFILE, [](const Received& r) {
                         EXPECT_EQ(r.message.payload.result.op_error, 4u);
                         EXPECT_STREQ(r.profile.name, "Grace");
                         EXPECT_EQ(r.profile.correction, 2u);
                         // Sent as 3 and read as 0, while the 2 of the first profile in the list
                         // above is kept, so the range ends between the two. The correction of 2
                         // is still within its own range.
                         EXPECT_EQ(r.profile.tracked_eyes, 0u);
                     }});
    cases.push_back({"request_set_current_profile",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         // Both values are within range here, so this case shows the request's
                         // plain path without a fold.
                         const vysp_profile_t profile = {"Grace", 1, 1};
                         return vysp_request_set_current_profile(c, kId, &profile, s, u);
                     },
                     VYSP_OP_TYPE_REQUEST_SET_CURRENT_PROFILE, [](const Received& r) {
                         EXPECT_STREQ(r.profile.name, "Grace");
                         EXPECT_EQ(r.profile.correction, 1u);
                         EXPECT_EQ(r.profile.tracked_eyes, 1u);
                     }});
    add(op_error_cases("response_set_current_profile", vysp_response_set_current_profile, VYSP_OP_TYPE_RESPONSE_SET_CURRENT_PROFILE));
    cases.push_back({"request_notify_stream_status",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         // 14 is the highest stream here that is kept; 15 is out of range.
                         const vysp_stream_t started[] = {0, 13, 14, 15};
                         const vysp_stream_t stopped[] = {1};
                         return vysp_request_notify_stream_status(c, kId, started, 4, stopped, 1, s, u);
                     },
                     VYSP_OP_TYPE_REQUEST_NOTIFY_STREAM_STATUS, [](const Received& r) {
                         // The stream out of range is sent as 0 and not left out, so the list
                         // keeps its length and the positions of its entries. It can then no
                         // longer be told from the genuine 0 at the front.
                         EXPECT_EQ(r.started, (std::vector<uint32_t>{0, 13, 14, 0}));
                         EXPECT_EQ(r.stopped, (std::vector<uint32_t>{1}));
                     }});
    cases.push_back(empty_case("response_notify_stream_status", vysp_response_notify_stream_status, VYSP_OP_TYPE_RESPONSE_NOTIFY_STREAM_STATUS));
    cases.push_back(empty_case("request_wearable_start", vysp_request_wearable_start, VYSP_OP_TYPE_REQUEST_WEARABLE_START));
    add(op_error_cases("response_wearable_start", vysp_response_wearable_start, VYSP_OP_TYPE_RESPONSE_WEARABLE_START));
    cases.push_back(empty_case("request_wearable_stop", vysp_request_wearable_stop, VYSP_OP_TYPE_REQUEST_WEARABLE_STOP));
    add(op_error_cases("response_wearable_stop", vysp_response_wearable_stop, VYSP_OP_TYPE_RESPONSE_WEARABLE_STOP));
    cases.push_back({"subscription_wearable",
                     [](vysp_context_t* c, vysp_send_func_t s, void* u) {
                         const float first[3] = {1, 2, 3};
                         const float second[3] = {-1, 0, 0.5f};
                         // The two triples have different validities, 1 and 2, so mixing them up
                         // would be noticed.
                         return vysp_subscription_wearable(c, kId, kTime, 1, first, 2, second, s, u);
                     },
                     VYSP_OP_TYPE_SUBSCRIPTION_WEARABLE, [](const Received& r) {
                         const auto& w = r.message.payload.wearable;
                         EXPECT_EQ(w.timestamp_us, kTime);
                         EXPECT_EQ(w.first_validity, 1u);
                         EXPECT_FLOAT_EQ(w.first_z, 3.0f);
                         // The 2 is folded to 0, as for a gaze point, but the numbers that belong
                         // to it still arrive.
                         EXPECT_EQ(w.second_validity, 0u);
                         EXPECT_FLOAT_EQ(w.second_x, -1.0f);
                         EXPECT_FLOAT_EQ(w.second_z, 0.5f);
                     }});
    cases.push_back(empty_case("request_device_list_changes_start", vysp_request_device_list_changes_start, VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_START));
    add(op_error_cases("response_device_list_changes_start", vysp_response_device_list_changes_start, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START));
    cases.push_back(empty_case("request_device_list_changes_stop", vysp_request_device_list_changes_stop, VYSP_OP_TYPE_REQUEST_DEVICE_LIST_CHANGES_STOP));
    add(op_error_cases("response_device_list_changes_stop", vysp_response_device_list_changes_stop, VYSP_OP_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP));
    // Each row gives the change and readiness passed in, then the two values expected back. In the
    // second row 7 becomes 1 and 12 becomes 7, so each field has its own replacement value.
    for (const auto& [change, readiness, change_read, readiness_read] :
         {std::tuple{2u, 3u, 2u, 3u}, std::tuple{7u, 12u, 1u, 7u}}) {
        cases.push_back({"subscription_device_list_change",
                         [change, readiness](vysp_context_t* c, vysp_send_func_t s, void* u) {
                             // This builder takes the time before the id, the reverse of the other
                             // subscriptions here. Both are integers, so swapped arguments would
                             // still compile; the checks on the id and the timestamp catch it.
                             return vysp_subscription_device_list_change(c, kTime, kId, "irvos-itp://IRVOS-B",
                                                                         change, readiness, s, u);
                         },
                         VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE, [=](const Received& r) {
                             const auto& d = r.message.payload.device_list_change;
                             EXPECT_EQ(d.timestamp_us, kTime);
                             EXPECT_STREQ(d.url, "irvos-itp://IRVOS-B");
                             EXPECT_EQ(d.change, change_read);
                             EXPECT_EQ(d.readiness, readiness_read);
                         }});
    }
    // The builder lets 1 through and turns 2 into 0, so a doubtful value is sent as not allowed.
    // The parser reads a raw 2 from a peer as 1, which makes the two sides differ on purpose-built
    // input.
    for (const auto& [allowed, read] : {std::pair{1u, 1u}, std::pair{2u, 0u}}) {
        cases.push_back({"request_set_fw_upgrade_allowed",
                         [allowed](vysp_context_t* c, vysp_send_func_t s, void* u) {
                             return vysp_request_set_fw_upgrade_allowed(c, kId, allowed, s, u);
                         },
                         VYSP_OP_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED, [read](const Received& r) {
                             EXPECT_EQ(r.message.payload.request_set_fw_upgrade_allowed.allowed, read);
                         }});
    }
    add(op_error_cases("response_set_fw_upgrade_allowed", vysp_response_set_fw_upgrade_allowed, VYSP_OP_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED));
    cases.push_back(empty_case("request_user_presence_start", vysp_request_user_presence_start, VYSP_OP_TYPE_REQUEST_USER_PRESENCE_START));
    add(op_error_cases("response_user_presence_start", vysp_response_user_presence_start, VYSP_OP_TYPE_RESPONSE_USER_PRESENCE_START));
    cases.push_back(empty_case("request_user_presence_stop", vysp_request_user_presence_stop, VYSP_OP_TYPE_REQUEST_USER_PRESENCE_STOP));
    add(op_error_cases("response_user_presence_stop", vysp_response_user_presence_stop, VYSP_OP_TYPE_RESPONSE_USER_PRESENCE_STOP));
    // Status 2 is still in range, while 3 is not and reads as 0.
    for (const auto& [status, read] : {std::pair{2u, 2u}, std::pair{3u, 0u}}) {
        cases.push_back({"subscription_user_presence",
                         [status](vysp_context_t* c, vysp_send_func_t s, void* u) {
                             return vysp_subscription_user_presence(c, kId, kTime, status, s, u);
                         },
                         VYSP_OP_TYPE_SUBSCRIPTION_USER_PRESENCE, [read](const Received& r) {
                             EXPECT_EQ(r.message.payload.user_presence.timestamp_us, kTime);
                             EXPECT_EQ(r.message.payload.user_presence.status, read);
                         }});
    }
    // The second head-pose generation reads exactly like the first.
    cases.push_back(empty_case("request_head_pose_v2_start", vysp_request_head_pose_v2_start, VYSP_OP_TYPE_REQUEST_HEADPOSE_START));
    // The expected types are those of the first generation, so a handler cannot tell from the
    // message which generation the peer used.
    add(op_error_cases("response_head_pose_v2_start", vysp_response_head_pose_v2_start, VYSP_OP_TYPE_RESPONSE_HEADPOSE_START));
    cases.push_back(empty_case("request_head_pose_v2_stop", vysp_request_head_pose_v2_stop, VYSP_OP_TYPE_REQUEST_HEADPOSE_STOP));
    add(op_error_cases("response_head_pose_v2_stop", vysp_response_head_pose_v2_stop, VYSP_OP_TYPE_RESPONSE_HEADPOSE_STOP));
    // Uses the same values and the same check as the first generation, so a difference between the
    // two paths would fail here.
    cases.push_back({"subscription_head_pose_v2", head_pose_build(vysp_subscription_head_pose_v2),
                     VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE, check_head_pose});
    return cases;
}

TEST(RoundTrip, EveryMemberArrivesAsBuiltWithItsFolds) {
    const std::vector<Case> cases = all_cases();
    std::set<uint8_t> members;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh codec for each case keeps frames, messages and log lines from adding up, which
        // the counts below rely on.
        Codec codec;
        ASSERT_EQ(c.build(codec.context(), Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
        // One builder call must send its frame in a single piece, since the parse below is given
        // only the first one.
        ASSERT_EQ(codec.frames.size(), 1u);
        // Takes the member number from the frame itself, behind the twelve-byte header. The parser
        // reports both head-pose generations under the same types, so counting its types would
        // miss members.
        members.insert(flatbuffers::GetRoot<flatbuf::message>(codec.frames[0].data() + 12)->op_type());
        ASSERT_EQ(codec.parse(codec.frames[0]), VYSP_ERROR_NO_ERROR);
        // Stops the test before the first message is indexed if the handler was not called.
        ASSERT_EQ(codec.received.size(), 1u);
        EXPECT_EQ(codec.received[0].message.id, kId);
        EXPECT_EQ(codec.received[0].message.type, c.type);
        c.check(codec.received[0]);
        // Neither the folds of the builder nor those of the parser count as errors, so the log
        // stays empty even for the cases with values out of range.
        EXPECT_TRUE(codec.log.lines.empty());
    }
    // 49 distinct numbers of which the lowest is 1 and the highest 49 can only be the full run
    // without a gap. A new member needs a case above and new numbers here; the statistics members
    // 50 and 51 are not part of this count.
    EXPECT_EQ(members.size(), 49u);
    EXPECT_EQ(*members.begin(), 1);
    EXPECT_EQ(*members.rbegin(), 49);
}

}  // namespace
}  // namespace irvos::vysp::testing
