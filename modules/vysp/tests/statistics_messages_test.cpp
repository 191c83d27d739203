// The research build's statistics messages (50 and 51) and the initialize answer's thirteenth
// feature, through the builders and the parser. Built against the research build only
// (research/CMakeLists.txt).
#include <string>

#include <gtest/gtest.h>

#include "modules/vysp/tests/vysp_test_support.h"
#include "modules/vysp/vysp_schema_generated.h"

namespace irvos::vysp::testing {
namespace {

// Builds one message into a fresh codec and parses its frame back.
template <typename Build>
Received round_trip(Build build) {
    Codec codec;
    EXPECT_EQ(build(codec.context(), Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(codec.frames.size(), 1u);
    // The ASSERT macros need a void function, so this helper guards by hand: without the early
    // return, frames[0] would index an empty vector. The caller then gets a default Received,
    // whose zero type fails its type check.
    if (codec.frames.empty()) return {};
    EXPECT_EQ(codec.parse(codec.frames[0]), VYSP_ERROR_NO_ERROR);
    EXPECT_EQ(codec.received.size(), 1u);
    return codec.received.empty() ? Received{} : codec.received[0];
}

TEST(StatisticsMessages, TheDecodedMessageHoldsBothTexts) {
    // Two texts of 256 bytes take 512 of the 520, which leaves 8 bytes for the rest of the
    // message. Both checks run at compile time, so a changed layout stops the build.
    static_assert(sizeof(vysp_message_t) == 520);
    static_assert(VYSP_STATISTICS_TEXT_SIZE == 256);
}

TEST(StatisticsMessages, RequestCarriesKeyAndValueCutAt255Characters) {
    // 255 characters is the longest text that fits a 256-byte field together with its closing
    // zero.
    const std::string whole(255, 'k');
    const struct {
        const char* name;
        std::string key, value;
        std::string read_key, read_value;
    } cases[] = {
        {"short", "sessions", "3", "sessions", "3"},
        {"255 characters", whole, whole, whole, whole},
        {"longer texts are cut", std::string(400, 'x'), std::string(256, 'y'), std::string(255, 'x'),
         std::string(255, 'y')},
        {"empty", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Received r = round_trip([&](vysp_context_t* context, vysp_send_func_t send, void* sink) {
            return vysp_request_send_statistics(context, 77, c.key.c_str(), c.value.c_str(), send, sink);
        });
        EXPECT_EQ(r.message.type, VYSP_OP_TYPE_REQUEST_SEND_STATISTICS);
        // Pins the number behind the enumerator. It is the decoded type, which differs from the op
        // type in the frame: 45 here, 50 on the wire.
        EXPECT_EQ(r.message.type, 45u);
        EXPECT_EQ(r.message.id, 77u);
        // Building a string from the array reads up to the first zero, so this checks the
        // terminator as well as the text: 400 x's must come back as exactly 255.
        EXPECT_EQ(std::string(r.message.payload.request_send_statistics.key), c.read_key);
        EXPECT_EQ(std::string(r.message.payload.request_send_statistics.value), c.read_value);
    }
}

TEST(StatisticsMessages, TheMembersAreFiftyAndFiftyOne) {
    Codec codec;
    ASSERT_EQ(vysp_request_send_statistics(codec.context(), 1, "k", "v", Codec::send, codec.sink()),
              VYSP_ERROR_NO_ERROR);
    ASSERT_EQ(vysp_response_send_statistics(codec.context(), 2, 0, Codec::send, codec.sink()), VYSP_ERROR_NO_ERROR);
    // An ASSERT, because the next lines index both frames.
    ASSERT_EQ(codec.frames.size(), 2u);
    // Reads the frame in place through the generated accessors, so the wire values are checked
    // without the parser's translation.
    const auto* request = reinterpret_cast<const flatbuf::message*>(payload_of(codec.frames[0]));
    const auto* answer = reinterpret_cast<const flatbuf::message*>(payload_of(codec.frames[1]));
    EXPECT_EQ(static_cast<int>(request->op_type()), 50);
    EXPECT_EQ(static_cast<int>(answer->op_type()), 51);
    // Op error 0 is not written.
    EXPECT_FALSE(field_present(answer->op(), flatbuf::response_send_statistics::VT_OP_ERROR));
}

TEST(StatisticsMessages, AnswerCarriesItsOpErrorFolded) {
    // 0, 2 and 7 come back unchanged, while 8 and 0xFFFFFFFF both come back as 1, so the cases sit
    // on either side of the step from 7 to 8.
    const std::pair<vysp_op_error_t, vysp_op_error_t> cases[] = {{0, 0}, {2, 2}, {7, 7}, {8, 1}, {0xFFFFFFFF, 1}};
    for (const auto& [sent, read] : cases) {
        SCOPED_TRACE(sent);
        // The init-capture gives the lambda an ordinary variable, since capturing a structured
        // binding directly is not accepted by every compiler.
        const Received r = round_trip([&, sent = sent](vysp_context_t* context, vysp_send_func_t send, void* sink) {
            return vysp_response_send_statistics(context, 9, sent, send, sink);
        });
        EXPECT_EQ(r.message.type, VYSP_OP_TYPE_RESPONSE_SEND_STATISTICS);
        EXPECT_EQ(r.message.type, 46u);
        EXPECT_EQ(r.message.payload.result.op_error, read);
    }
}

TEST(StatisticsMessages, BuildersRefuseMissingArguments) {
    using Send = vysp_send_func_t;
    const Send send = Codec::send;
    // Each row breaks one argument. In the answer row key and value are null only because that
    // builder does not take them.
    const struct {
        const char* name;
        bool logged;
        bool context;
        const char* key;
        const char* value;
        Send send;
        bool answer;
    } cases[] = {
        {"null key", true, true, nullptr, "v", send, false},
        {"null value", true, true, "k", nullptr, send, false},
        {"null send", true, true, "k", "v", nullptr, false},
        {"answer, null send", true, true, nullptr, nullptr, nullptr, true},
        {"null context", false, false, "k", "v", send, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Codec codec;
        // The codec exists even in the null-context row, so its empty frames and log can show that
        // nothing reached them.
        vysp_context_t* context = c.context ? codec.context() : nullptr;
        const vysp_error_t built = c.answer ? vysp_response_send_statistics(context, 1, 0, c.send, codec.sink())
                                            : vysp_request_send_statistics(context, 1, c.key, c.value, c.send,
                                                                           codec.sink());
        EXPECT_EQ(built, VYSP_ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(codec.frames.empty());
        // The log sink is registered with the context, so a call without a context has nowhere to
        // report and zero lines are expected. Being an ASSERT, it also protects lines[0] below.
        ASSERT_EQ(codec.log.lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_NE(codec.log.lines[0].find("\"VYSP_ERROR_INVALID_PARAMETER\" (00000002)"), std::string::npos)
                << codec.log.lines[0];
        }
    }
}

TEST(StatisticsMessages, InitializeAnswerCarriesTheThirteenthFeature) {
    for (const uint32_t statistics : {0u, 1u}) {
        SCOPED_TRACE(statistics);
        vysp_features_t features{};
        // Stays 1 in both runs, so a parser that mixed up the two features would fail when
        // feature_13 is 0.
        features.feature_1 = 1;
        features.feature_13 = statistics;
        Codec codec;
        ASSERT_EQ(vysp_response_initialize(codec.context(), 1, 0, &features, Codec::send, codec.sink()),
                  VYSP_ERROR_NO_ERROR);
        const auto* root = reinterpret_cast<const flatbuf::message*>(payload_of(codec.frames[0]));
        // Written only when true.
        EXPECT_EQ(field_present(root->op(), flatbuf::response_initialize::VT_FEATURE_13), statistics == 1);
        // With statistics 0 the field is absent from the frame, so the 0 read below has to come
        // from the parser's handling of a missing field.
        ASSERT_EQ(codec.parse(codec.frames[0]), VYSP_ERROR_NO_ERROR);
        ASSERT_EQ(codec.received.size(), 1u);
        const vysp_features_t& read = codec.received[0].message.payload.response_initialize.features;
        EXPECT_EQ(read.feature_13, statistics);
        EXPECT_EQ(read.feature_1, 1u);
    }
}

}  // namespace
}  // namespace irvos::vysp::testing
