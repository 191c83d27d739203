// Messages that only the research build reads, as this build meets them: the statistics members
// (50 and 51) arrive as type 0 with their id, whatever their tables hold, and the initialize
// answer's thirteenth feature changes nothing.
#include <gtest/gtest.h>

#include "modules/vysp/tests/vysp_test_support.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp::testing {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Feeds one hand-built message per call to a fresh Codec and hands back what the handler saw, so
// that the tests can compare the parsed fields with those put into the FlatBuffers table. The
// EXPECT checks do not stop the function, so an empty Received is returned when nothing arrived
// instead of indexing an empty vector.
Received parse_one(const Bytes& payload) {
    Codec codec;
    EXPECT_EQ(codec.parse(frame(payload)), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(codec.received.size(), 1u);
    return codec.received.empty() ? Received{} : codec.received[0];
}

TEST(LaterMembers, StatisticsArriveAsTypeNone) {
    const auto statistics = [](FlatBufferBuilder& fbb) {
        const auto key = fbb.CreateString("sessions");
        const auto value = fbb.CreateString("3");
        return Offset<void>(flatbuf::Createrequest_send_statistics(fbb, key, value).o);
    };
    const Received request = parse_one(peer_payload(31, flatbuf::op_union_request_send_statistics, statistics));
    EXPECT_EQ(request.message.type, VYSP_OP_TYPE_NONE);
    EXPECT_EQ(request.message.id, 31u);

    const auto answered = [](FlatBufferBuilder& fbb) {
        return Offset<void>(flatbuf::Createresponse_send_statistics(fbb, 2).o);
    };
    const Received answer = parse_one(peer_payload(32, flatbuf::op_union_response_send_statistics, answered));
    EXPECT_EQ(answer.message.type, VYSP_OP_TYPE_NONE);
    EXPECT_EQ(answer.message.id, 32u);
    // The table was built with 2, so reading 0 here shows that its content was not copied into the
    // message.
    EXPECT_EQ(answer.message.payload.result.op_error, 0u);
}

TEST(LaterMembers, TheThirteenthFeatureIsNotRead) {
    const Received r = parse_one(peer_payload(1, flatbuf::op_union_response_initialize, [](FlatBufferBuilder& fbb) {
        // The table builder is used directly so that just these two fields are written; the others
        // stay absent and read as their defaults.
        flatbuf::response_initializeBuilder table(fbb);
        table.add_feature_1(true);
        table.add_feature_13(true);
        return Offset<void>(table.Finish().o);
    }));
    EXPECT_EQ(r.message.type, VYSP_OP_TYPE_RESPONSE_INITIALIZE);
    const vysp_features_t& features = r.message.payload.response_initialize.features;
    EXPECT_EQ(features.feature_1, 1u);
    vysp_features_t only_first{};
    only_first.feature_1 = 1;
    // The bytewise comparison covers the whole struct, so a thirteenth flag that landed in another
    // member would fail here too.
    EXPECT_EQ(std::memcmp(&features, &only_first, sizeof features), 0);
}

}  // namespace
}  // namespace irvos::vysp::testing
