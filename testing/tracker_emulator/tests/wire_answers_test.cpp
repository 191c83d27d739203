// Answers byte for byte: requests and expected answers are assembled here by hand from the
// packet layout (24-byte big-endian header, two zero bytes, typed fields), not with the codec.
#include <thread>

#include "modules/tracker/src/itp/tests/hand_written.h"
#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

// Builds requests and expected answers from be32() upwards, sends them through a raw client and
// compares whole packets, so that a single wrong byte in a length, count or status fails. Version
// and unit information answers run over both TCP and the Unix socket; the other tests use the Unix
// command connection alone. Longer answers come from the hand_written helpers. Answers are read by
// their exact expected size and in request order, since bytes left unread would shift each later
// comparison on that connection.
void be32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Six words make the 24 bytes. The letter fills a whole word, so 'Q' is sent as 0, 0, 0, 0x51. The
// length counts what follows the header, including the two zero bytes, and is 0 when nothing
// follows.
Bytes header(uint32_t letter, uint32_t transaction_id, uint32_t operation, uint32_t status, uint32_t length) {
    Bytes out;
    for (uint32_t w : {letter, transaction_id, 0u, operation, status, length}) {
        be32(out, w);
    }
    return out;
}

// Request 1000 offering the protocol versions 0x10000 to 0x10008.
Bytes version_request(uint32_t transaction_id) {
    Bytes fields{0, 0, 23};  // prefix, then a u32 vector field
    // The field length covers the count word and the nine versions, 4 + 36 = 40. With prefix and
    // type byte the fields take 47 bytes and the whole request 71.
    be32(fields, 4 + 4 * 9);
    be32(fields, 9);
    for (uint32_t v = 0x10000; v <= 0x10008; ++v) {
        be32(fields, v);
    }
    Bytes out = header('Q', transaction_id, 1000, 0, static_cast<uint32_t>(fields.size()));
    out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

Bytes version_answer(uint32_t transaction_id, uint32_t version) {
    // 11 is the prefix (2), the type byte (1), the field length (4) and the version (4). With the
    // header that makes the 35 bytes the tests read.
    Bytes out = header('R', transaction_id, 1000, 0, 11);
    out.insert(out.end(), {0, 0, 2, 0, 0, 0, 4});
    be32(out, version);
    return out;
}

void string_field(Bytes& out, const std::string& text) {
    out.push_back(20);
    // The field length includes the count word, and no terminating zero is sent: "G7" gives length
    // 6, count 2 and 11 bytes in all.
    be32(out, static_cast<uint32_t>(4 + text.size()));
    be32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Parameter: over TCP (true) or the Unix socket (false).
class WireAnswersTest : public EmulatorTest, public ::testing::WithParamInterface<bool> {
protected:
    RawClient client() {
        return GetParam() ? RawClient::ip(address_, kEmulatorCommandPort, SOCK_STREAM) : command_client();
    }
    std::string address_ = private_loopback();
};

TEST_P(WireAnswersTest, ProtocolVersionIsTheHighestOfferedUpToItsOwn) {
    // The request offers up to 0x10008. The first round takes the top offer, the second is capped
    // by the emulator's own 0x10003.
    for (uint32_t own : {0x10008u, 0x10003u}) {
        SCOPED_TRACE(own);
        TrackerEmulatorConfig config;
        config.tcp_address = address_;
        config.protocol_version = own;
        start(config);
        RawClient c = client();
        c.send(version_request(5));
        EXPECT_EQ(c.read(35), version_answer(5, own));
        // The next round starts an emulator on the same address and ports, so this one has to
        // release them first.
        emulator_.reset();
    }
}

TEST_P(WireAnswersTest, UnitInformationCarriesSerialModelGenerationAndFirmware) {
    TrackerEmulatorConfig config;
    config.tcp_address = address_;
    config.serial = "ABCDE-0042";
    config.generation = "G7";
    config.firmware_version = "9.8.7";
    start(config);
    RawClient c = client();
    c.send(header('Q', 9, 1420, 0, 0));
    Bytes fields{0, 0};
    // The order is part of the format: serial, model, generation, firmware. No model is
    // configured, so the first five characters of the serial stand in for it.
    for (const char* text : {"ABCDE-0042", "ABCDE", "G7", "9.8.7"}) {
        string_field(fields, text);
    }
    // Each string adds 9 bytes to its letters, so the length here is 2 + 19 + 14 + 11 + 14 = 60.
    Bytes expected = header('R', 9, 1420, 0, static_cast<uint32_t>(fields.size()));
    expected.insert(expected.end(), fields.begin(), fields.end());
    EXPECT_EQ(c.read(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, WireAnswersTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "tcp" : "unix"); });

namespace hw = itp::testing::hand_written;

// The answers of 1200, 1210, 1810 and 1310 and a gaze row are the bytes written out by hand
// from the protocol's tables; the client's reading is held against the same bytes
// (modules/tracker/tests/hand_written_answers_test.cpp).
TEST_F(EmulatorTest, StreamListingAnswersAreTheHandWrittenBytes) {
    TrackerEmulatorConfig config;
    config.state.offered_streams = {1284};
    start(config);
    RawClient c = command_client();
    c.send(hw::framed('Q', 3, 1200, {}));
    const Bytes types = hw::framed('R', 3, 1200, hw::stream_types_fields());
    EXPECT_EQ(c.read(types.size()), types);
    c.send(hw::framed('Q', 4, 1210, hw::stream_columns_request_fields()));
    const Bytes columns = hw::framed('R', 4, 1210, hw::stream_columns_fields());
    EXPECT_EQ(c.read(columns.size()), columns);
}

TEST_F(EmulatorTest, ExtensionListIsTheHandWrittenBytes) {
    start();
    RawClient c = command_client();
    c.send(hw::framed('Q', 5, 1810, {}));
    const Bytes expected = hw::framed('R', 5, 1810, hw::extensions_fields());
    EXPECT_EQ(c.read(expected.size()), expected);
}

TEST_F(EmulatorTest, DiagnosticsAnswersAreTheHandWrittenBytes) {
    start();
    RawClient c = command_client();
    c.send(hw::framed('Q', 7, 1500, hw::dump_images_request_fields()));
    const Bytes dumped = hw::framed('R', 7, 1500, {});
    // This answer is a bare header. It has to be read before the next request's answer is
    // compared, or its 24 bytes would be taken for the start of that one.
    EXPECT_EQ(c.read(dumped.size()), dumped);
    c.send(hw::framed('Q', 8, 1510, hw::diagnostics_data_request_fields()));
    const Bytes data = hw::framed('R', 8, 1510, hw::diagnostics_data_fields());
    EXPECT_EQ(c.read(data.size()), data);
}

TEST_F(EmulatorTest, ConfigurationKeysAreTheHandWrittenBytes) {
    start();
    RawClient c = command_client();
    const std::pair<const char*, Bytes> cases[] = {
        {"camera_gain", hw::config_key_real_fields()},
        {"illumination_power", hw::config_key_u32_fields()},
        {"build", hw::config_key_string_fields()},
    };
    uint32_t id = 6;
    for (const auto& [key, fields] : cases) {
        SCOPED_TRACE(key);
        c.send(hw::framed('Q', id, 1310, hw::config_key_request_fields(key)));
        const Bytes expected = hw::framed('R', id, 1310, fields);
        EXPECT_EQ(c.read(expected.size()), expected);
        // A new transaction id for each key, so an answer repeated from the key before would not
        // match.
        ++id;
    }
}

TEST_F(EmulatorTest, GazeRowsAreTheHandWrittenBytes) {
    TrackerEmulatorConfig config;
    // Script, display area and rate are all fixed because gaze_row_packet() takes nothing but the
    // time stamp; the remaining bytes of the expected row are constant.
    config.gaze_script = {GazeSample{.left = {0.25F, 0.75F, 0}, .right = {0.5F, 0.5F, 2}}};
    config.state.display_area = {{0, 100, 0}, {200, 100, 0}, {0, 0, 0}};
    config.state.output_frequency_hz = 20.0F;
    start(config);
    RawClient c = command_client();
    // 1220: stream 1280, no column ids (a u32 vector of 0 elements).
    c.send(hw::framed('Q', 9, 1220, itp::testing::hex("02 00000004 00000500 17 00000004 00000000")));
    EXPECT_EQ(c.read(24), hw::framed('R', 9, 1220, {}));
    auto row = c.packet();
    ASSERT_TRUE(row);
    // The time stamp is the emulator's clock: its eight bytes follow the header, the two zero
    // bytes, the row's prolog and column 1's prolog, id and s64 field head.
    constexpr size_t kTimestampAt = 24 + 2 + 9 + 9 + 9 + 5;
    // The offset adds up to 58, so 66 bytes must be there before the loop may read the time stamp.
    ASSERT_GE(row->raw.size(), kTimestampAt + 8);
    int64_t timestamp = 0;
    // The most significant byte comes first: each step moves the earlier bytes up by eight bits
    // and adds the next one.
    for (size_t i = 0; i < 8; ++i) timestamp = (timestamp << 8) | row->raw[kTimestampAt + i];
    // The time stamp comes from the row itself, so this comparison checks all other bytes but not
    // whether the time is right.
    EXPECT_EQ(itp::testing::to_hex(row->raw), itp::testing::to_hex(hw::gaze_row_packet(timestamp)));
}

TEST_F(EmulatorTest, RequestsWrittenInPiecesAreReassembled) {
    start();
    RawClient c = command_client();
    const Bytes one = version_request(1);
    for (uint8_t byte : one) {
        c.send(Bytes{byte});
        std::this_thread::sleep_for(std::chrono::microseconds(500));  // separate reads on the emulator's side
    }
    EXPECT_EQ(c.read(35), version_answer(1, 0x10008));
    // Two requests in one write, the second cut in the middle of its header.
    Bytes two = version_request(2);
    const Bytes third = version_request(3);
    // This write holds 71 + 10 = 81 bytes. The second request must be answered at once while the
    // 10 bytes of the third are kept until the other 61 arrive.
    two.insert(two.end(), third.begin(), third.begin() + 10);
    c.send(two);
    EXPECT_EQ(c.read(35), version_answer(2, 0x10008));
    c.send(Bytes(third.begin() + 10, third.end()));
    EXPECT_EQ(c.read(35), version_answer(3, 0x10008));
}

TEST_F(EmulatorTest, UnknownOperationsAnswerTheUnknownOperationStatusWithoutPayload) {
    start();
    RawClient c = command_client();
    c.send(header('Q', 4, 4242, 0, 0));
    // The refusal ends after the header: length 0, without even the two zero bytes that start a
    // payload.
    EXPECT_EQ(c.read(24), header('R', 4, 4242, 0x20000500, 0));
}

TEST_F(EmulatorTest, AProtocolVersionRequestOfferingNothingUsableIsRefused) {
    TrackerEmulatorConfig config;
    config.protocol_version = 0x10002;
    start(config);
    RawClient c = command_client();
    // A vector field with one element: length 8 is the count word plus one version, which be32()
    // appends below. The only offer, 0x10005, lies above the emulator's 0x10002, so no common
    // version is left.
    Bytes fields{0, 0, 23, 0, 0, 0, 8, 0, 0, 0, 1};
    be32(fields, 0x10005);
    Bytes q = header('Q', 6, 1000, 0, static_cast<uint32_t>(fields.size()));
    q.insert(q.end(), fields.begin(), fields.end());
    c.send(q);
    EXPECT_EQ(c.read(24), header('R', 6, 1000, 0x20000501, 0));
}

}  // namespace
}  // namespace irvos::testing::emulator_test
