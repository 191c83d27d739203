// Messages as a peer may send them, made by hand: what verification refuses, what it lets
// through, and how the parser folds values that no builder of ours would send.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/vysp/tests/vysp_test_support.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp::testing {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Builds op tables with the generated FlatBuffers code instead of the vysp builders, so that
// values and combinations which those would fold reach the parser. peer_payload puts the table
// into a message, frame adds the header, and a fresh Codec parses the result; parse_one expects
// one message from it, expect_rejected a refusal of the whole frame. as_op drops the table's
// static type, as the union field needs, and this is also what lets a test send a type together
// with the table of another.
template <typename T>
Offset<void> as_op(Offset<T> table) {
    return Offset<void>(table.o);
}

// Parses one hand-made message and returns what the handler saw.
Received parse_one(const Bytes& payload) {
    Codec codec;
    EXPECT_EQ(codec.parse(frame(payload)), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(codec.received.size(), 1u);
    // Folding a value or meeting an unknown type is not an error, so it must leave no line in the
    // log.
    EXPECT_TRUE(codec.log.lines.empty());
    // The checks above do not stop the function, so an empty result stands in when no message
    // arrived.
    return codec.received.empty() ? Received{} : codec.received[0];
}

// Uses the same framing as parse_one, so the refusal comes from the payload and not from the
// header. The handler must not have run, and the frame must not stay buffered, where it would
// block the next one.
void expect_rejected(const Bytes& payload) {
    Codec codec;
    EXPECT_EQ(codec.parse(frame(payload)), VYSP_ERROR_INVALID_DATA);
    EXPECT_TRUE(codec.received.empty());
    EXPECT_EQ(codec.buffered(), 0u);
}

// A well-formed table that the tests send under types it does not belong to, to show whether the
// table is looked at.
Offset<void> gaze_table(FlatBufferBuilder& fbb) {
    return as_op(flatbuf::Createsubscription_gaze_point(fbb, 1, 0, 5, 0.5f, 0.5f));
}

TEST(PeerInput, AnOpTableNeedsItsTypeAndTypeNoneCarriesNone) {
    expect_rejected(peer_payload(1, 0, gaze_table));        // table without a type
    expect_rejected(peer_payload(1, 0, gaze_table, true));  // type written as 0, with a table
    // A written type 0 without a table is accepted, so in the line above it is the table that
    // causes the refusal. The last argument is needed because FlatBuffers leaves out a field that
    // equals its default.
    const Received none = parse_one(peer_payload(1, 0, nullptr, true));
    EXPECT_EQ(none.message.type, VYSP_OP_TYPE_NONE);
}

TEST(PeerInput, UnknownTypesArriveAsNoneWithTheirId) {
    // 50 is a statistics member that this build does not read; the other two lie beyond the
    // members the tests name. All three must end the same way, so that a newer peer does not break
    // the stream.
    for (uint8_t type : {50, 60, 255}) {
        SCOPED_TRACE(static_cast<int>(type));
        // The table of an unknown member is not looked at, whatever it holds.
        const Received r = parse_one(peer_payload(42, type, gaze_table));
        EXPECT_EQ(r.message.type, VYSP_OP_TYPE_NONE);
        EXPECT_EQ(r.message.id, 42u);
    }
}

TEST(PeerInput, AKnownTypeWithoutItsTableReadsAsDefaults) {
    // A null build function leaves the union's table out while its type is still sent. The frame
    // passes verification, so the reader has to cope with the missing table by itself.
    const Received list = parse_one(peer_payload(3, flatbuf::op_union_response_list_devices, nullptr));
    EXPECT_EQ(list.message.type, VYSP_OP_TYPE_RESPONSE_LIST_DEVICES);
    EXPECT_EQ(list.message.payload.response_list_devices.op_error, 0u);
    EXPECT_EQ(list.message.payload.response_list_devices.device_count, 0);
    const Received pose = parse_one(peer_payload(3, flatbuf::op_union_subscription_head_pose_v2, nullptr));
    EXPECT_EQ(pose.message.type, VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE);
    // Head-pose validities default to 1, so a missing table does not read as a payload of zeros.
    EXPECT_EQ(pose.message.payload.head_pose.position_validity, 1u);
    EXPECT_EQ(pose.message.payload.head_pose.rotation_validity_z, 1u);
    const Received init = parse_one(peer_payload(3, flatbuf::op_union_request_initialize, nullptr));
    // A missing text is reported as absent here, whereas the profile name below is an array in the
    // message and can only read as empty.
    EXPECT_FALSE(init.has_text);
    const Received profile = parse_one(peer_payload(3, flatbuf::op_union_request_set_current_profile, nullptr));
    EXPECT_STREQ(profile.profile.name, "");
}

// Both tables are sound by themselves; only checking the table against the type that was sent
// finds the mismatch. Without that check the reader would follow the number out of the buffer.
TEST(PeerInput, AnOpTableIsVerifiedAsItsType) {
    // A u32 where request_initialize has its text: read as an offset, it points far outside.
    expect_rejected(peer_payload(1, flatbuf::op_union_request_initialize, [](FlatBufferBuilder& fbb) {
        return as_op(flatbuf::Createrequest_launch_config_tool(fbb, 0x7FFFFFF0u));
    }));
}

TEST(PeerInput, ValuesOutOfRangeAreFoldedOnReading) {
    const Received change = parse_one(peer_payload(1, flatbuf::op_union_subscription_device_list_change, [](FlatBufferBuilder& fbb) {
        // Change 9 and readiness 12 are both out of range, and the text of 300 characters is
        // longer than the message's array.
        return as_op(flatbuf::Createsubscription_device_list_change(fbb, 0, 0, fbb.CreateString(std::string(300, 'x')), 9, 12));
    }));
    const auto& c = change.message.payload.device_list_change;
    // The reader folds a change out of range to 2, while one given to the builder comes back as 1,
    // as the round-trip test shows with 7. The two folds must not be merged.
    EXPECT_EQ(c.change, 2u);
    EXPECT_EQ(c.readiness, 7u);
    EXPECT_EQ(std::string(c.url), std::string(255, 'x'));

    const Received devices = parse_one(peer_payload(1, flatbuf::op_union_response_list_devices, [](FlatBufferBuilder& fbb) {
        // The prefix has 12 characters, so the text is 300 long and gets cut to 255, which leaves
        // room for the terminating zero.
        const auto url = fbb.CreateString("irvos-itp://" + std::string(288, 'x'));
        std::vector<Offset<flatbuf::device_info_table>> list;
        // The zeros after the url are absent texts, 5 is a display info state out of range and 12
        // a readiness out of range.
        list.push_back(flatbuf::Createdevice_info_table(fbb, url, 0, 0, 0, 0, 0, 5, 0, 12));
        return as_op(flatbuf::Createresponse_list_devices(fbb, 12, fbb.CreateVector(list)));
    }));
    ASSERT_EQ(devices.devices.size(), 1u);
    // The op error was sent as 12. Codes out of range read as 1, so a failure is still seen as a
    // failure.
    EXPECT_EQ(devices.message.payload.response_list_devices.op_error, 1u);
    EXPECT_EQ(std::strlen(devices.devices[0].url), 255u);
    EXPECT_EQ(devices.devices[0].display_info_state, 0u);
    EXPECT_EQ(devices.devices[0].readiness, 7u);
    EXPECT_STREQ(devices.devices[0].serial_number, "");

    // correction 3: a single profile reads 0, a profile list keeps 3.
    const auto profile = [](FlatBufferBuilder& fbb) {
        // Called anew for each message, because an offset is valid only in the FlatBufferBuilder
        // that made it.
        return flatbuf::Createprofile_table(fbb, fbb.CreateString(std::string(70, 'n')), 3, 5);
    };
    const Received single = parse_one(peer_payload(1, flatbuf::op_union_response_get_current_profile, [&](FlatBufferBuilder& fbb) {
        // The profile is complete before the outer table is started, since it is an argument of
        // the call; FlatBuffers does not allow one table to be built inside another.
        return as_op(flatbuf::Createresponse_get_current_profile(fbb, 0, profile(fbb)));
    }));
    EXPECT_EQ(single.profile.correction, 0u);
    EXPECT_EQ(single.profile.tracked_eyes, 0u);
    // The name of 70 characters is cut to 63 and a terminating zero.
    EXPECT_EQ(std::strlen(single.profile.name), 63u);
    const Received list = parse_one(peer_payload(1, flatbuf::op_union_response_list_profiles, [&](FlatBufferBuilder& fbb) {
        std::vector<Offset<flatbuf::profile_table>> profiles{profile(fbb)};
        return as_op(flatbuf::Createresponse_list_profiles(fbb, 0, fbb.CreateVector(profiles)));
    }));
    ASSERT_EQ(list.profiles.size(), 1u);
    EXPECT_EQ(list.profiles[0].correction, 3u);
    // The 5 that read as 0 in the single profile is kept here, just like the correction, so code
    // that takes profiles from a list must expect values out of range.
    EXPECT_EQ(list.profiles[0].tracked_eyes, 5u);

    // The checks below address these by position, so a new message belongs at the end.
    const Received misc[] = {
        parse_one(peer_payload(1, flatbuf::op_union_request_launch_config_tool, [](FlatBufferBuilder& fbb) {
            return as_op(flatbuf::Createrequest_launch_config_tool(fbb, 9));
        })),
        parse_one(peer_payload(1, flatbuf::op_union_subscription_user_presence, [](FlatBufferBuilder& fbb) {
            return as_op(flatbuf::Createsubscription_user_presence(fbb, 0, 0, 5));
        })),
        parse_one(peer_payload(1, flatbuf::op_union_request_set_fw_upgrade_allowed, [](FlatBufferBuilder& fbb) {
            flatbuf::request_set_fw_upgrade_allowedBuilder b(fbb);
            // Writes the raw byte 2 into the field's slot, a value that is neither true nor false.
            fbb.AddElement<uint8_t>(flatbuf::request_set_fw_upgrade_allowed::VT_ALLOWED, 2, 0);
            return as_op(b.Finish());
        })),
        parse_one(peer_payload(1, flatbuf::op_union_response_set_fw_upgrade_allowed, [](FlatBufferBuilder& fbb) {
            return as_op(flatbuf::Createresponse_set_fw_upgrade_allowed(fbb, 7));
        })),
        parse_one(peer_payload(1, flatbuf::op_union_subscription_headpose, [](FlatBufferBuilder& fbb) {
            return as_op(flatbuf::Createsubscription_headpose(fbb, 0, 0, 0, 0, 0, 0, 0, 0, 5));
        })),
    };
    // Tool 9 reads as 3 and user presence 5 as 0: the value used for the fold differs from field
    // to field.
    EXPECT_EQ(misc[0].message.payload.request_launch_config_tool.tool, 3u);
    EXPECT_EQ(misc[1].message.payload.user_presence.status, 0u);
    // A byte other than zero reads as 1 here, although the builder turns an allowed of 2 into 0
    // before sending.
    EXPECT_EQ(misc[2].message.payload.request_set_fw_upgrade_allowed.allowed, 1u);
    // 7 is still within the range of op errors, unlike the 12 sent with the device list above.
    EXPECT_EQ(misc[3].message.payload.result.op_error, 7u);
    EXPECT_EQ(misc[4].message.payload.head_pose.position_validity, 5u);  // head-pose validities as sent
}

TEST(PeerInput, ACopiedTextEndsAtItsFirstZero) {
    const Received r = parse_one(peer_payload(1, flatbuf::op_union_subscription_device_list_change, [](FlatBufferBuilder& fbb) {
        // The explicit length keeps the zero and the two letters behind it in the message; without
        // it the text would end at the zero before it was sent.
        return as_op(flatbuf::Createsubscription_device_list_change(fbb, 0, 0, fbb.CreateString("ab\0cd", 5)));
    }));
    const auto& url = r.message.payload.device_list_change.url;
    EXPECT_STREQ(url, "ab");
    // Index 3 is where the c would stand if all five bytes had been copied.
    EXPECT_EQ(url[3], '\0');  // nothing after the end of the text
}

// Every entry of a list may point to one shared table, so a small frame can name a huge list.
// A list up to VYSP_MAX_LIST_LENGTH entries is read; one entry more rejects the frame as
// malformed.
TEST(PeerInput, ListsLongerThanTheLimitAreRejected) {
    using Build = std::function<Offset<void>(FlatBufferBuilder&, uint32_t)>;
    struct Case {
        const char* name;
        uint8_t type;
        // Makes the op table with a list of the given number of entries.
        Build build;
        // Gives the length of the list under test as the handler saw it, since each case fills a
        // different member of Received.
        std::function<size_t(const Received&)> count;
    };
    const Case cases[] = {
        {"devices", flatbuf::op_union_response_list_devices,
         [](FlatBufferBuilder& fbb, uint32_t n) {
             const auto shared = flatbuf::Createdevice_info_table(fbb, fbb.CreateString("irvos-itp://IRVOS-X"));
             // The vector holds n offsets to the one table, so an entry costs four bytes on the
             // wire but a full record once it is read.
             const auto list = fbb.CreateVector(std::vector<Offset<flatbuf::device_info_table>>(n, shared));
             return as_op(flatbuf::Createresponse_list_devices(fbb, 0, list));
         },
         [](const Received& r) { return r.devices.size(); }},
        {"profiles", flatbuf::op_union_response_list_profiles,
         [](FlatBufferBuilder& fbb, uint32_t n) {
             const auto shared = flatbuf::Createprofile_table(fbb, fbb.CreateString("p"));
             const auto list = fbb.CreateVector(std::vector<Offset<flatbuf::profile_table>>(n, shared));
             return as_op(flatbuf::Createresponse_list_profiles(fbb, 0, list));
         },
         [](const Received& r) { return r.profiles.size(); }},
        {"started streams", flatbuf::op_union_request_notify_stream_status,
         [](FlatBufferBuilder& fbb, uint32_t n) {
             const auto list = fbb.CreateVector(std::vector<uint32_t>(n, 1));
             // The 0 leaves the other list out, so the limit is tested for each of the two lists
             // by itself.
             return as_op(flatbuf::Createrequest_notify_stream_status(fbb, list, 0));
         },
         [](const Received& r) { return r.started.size(); }},
        {"stopped streams", flatbuf::op_union_request_notify_stream_status,
         [](FlatBufferBuilder& fbb, uint32_t n) {
             const auto list = fbb.CreateVector(std::vector<uint32_t>(n, 2));
             return as_op(flatbuf::Createrequest_notify_stream_status(fbb, 0, list));
         },
         [](const Received& r) { return r.stopped.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto payload_of = [&](uint32_t n) {
            return peer_payload(1, c.type, [&](FlatBufferBuilder& fbb) { return c.build(fbb, n); });
        };
        // The limit itself must still pass, and one more must fail, so a comparison that is off by
        // one shows on either side. parse_one also makes sure that the longest list is read
        // without a log line.
        EXPECT_EQ(c.count(parse_one(payload_of(VYSP_MAX_LIST_LENGTH))), VYSP_MAX_LIST_LENGTH);
        expect_rejected(payload_of(VYSP_MAX_LIST_LENGTH + 1));
    }
}

TEST(PeerInput, AListThatCannotBeAllocatedRejectsTheFrame) {
    const Bytes payload = peer_payload(1, flatbuf::op_union_request_notify_stream_status, [](FlatBufferBuilder& fbb) {
        // Both lists have entries, so that reading the message takes two allocations and each can
        // be made to fail in turn.
        const auto started = fbb.CreateVector(std::vector<uint32_t>{1, 2});
        const auto stopped = fbb.CreateVector(std::vector<uint32_t>{3});
        return as_op(flatbuf::Createrequest_notify_stream_status(fbb, started, stopped));
    });
    for (int budget : {0, 1}) {
        SCOPED_TRACE(budget);
        TestAllocator allocator;
        Codec codec(&allocator);
        // Set after the codec has been created, so the context's own buffers do not use up the
        // budget. With 1 the first list is allocated and the second is not, and the first must
        // then be given back.
        allocator.budget = budget;  // the first list, then the second, fails
        EXPECT_EQ(codec.parse(frame(payload)), VYSP_ERROR_INVALID_DATA);
        EXPECT_TRUE(codec.received.empty());
        EXPECT_EQ(codec.buffered(), 0u);
        EXPECT_EQ(allocator.live, 2);  // only the context's two buffers
        // Lifts the limit, so the same context can show that it still works after the failure.
        allocator.budget = -1;
        EXPECT_EQ(codec.parse(frame(payload)), VYSP_ERROR_NO_ERROR);
        ASSERT_EQ(codec.received.size(), 1u);
        // Received has its own copy of the entries, which is why they can be compared after the
        // parser has released its lists.
        EXPECT_EQ(codec.received[0].started, (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(allocator.live, 2);  // the lists are gone once the handler returned
    }
}

}  // namespace
}  // namespace irvos::vysp::testing
