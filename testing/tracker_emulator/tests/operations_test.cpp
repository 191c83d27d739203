// What the emulated tracker answers and remembers: settings round trips, the calibration state
// machine and its blob, files, frequencies in wire order, extensions, malformed requests.
#include <bit>
#include <cstring>
#include <functional>
#include <map>

#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

// Talks to a running emulator over one client connection and checks what comes back, and in places
// what the emulator logged or holds in its state. A request's fields are written one after another
// through the cursor of a Fields buffer, and an answer is read with FieldReader in the same wire
// order, so each read or skip must match the next field. Every test calls connect() before its
// first request, because status_of() and answer() use client_ without a check. Operations are
// plain numbers, and a status of 0 means success.
constexpr uint32_t kStateError = 0x20000508;
constexpr uint32_t kInvalidParameter = 0x20000509;

class OperationsTest : public EmulatorTest {
protected:
    // Starts the emulator with its default configuration but opens no connection, so client_ stays
    // null until a test calls connect().
    void SetUp() override {
        EmulatorTest::SetUp();
        start();
    }
    // The status of a request without fields, or with the given ones.
    uint32_t status_of(uint32_t operation, const Fields& fields = Fields(64)) {
        // The number goes up before each use, so no two requests of a test share one, even across
        // a reconnect.
        auto p = client_->ask(++transaction_, operation, fields);
        // No answer becomes 0xFFFFFFFF, which matches none of the statuses expected here, so a
        // time-out shows up as a failed comparison.
        return p ? p->status : 0xFFFFFFFF;
    }
    Packet answer(uint32_t operation, const Fields& fields = Fields(64)) {
        auto p = client_->ask(++transaction_, operation, fields);
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded
        // here, and the empty packet below lets the caller run on.
        EXPECT_TRUE(p && p->status == 0) << operation;
        return p.value_or(Packet{});
    }
    // The new client is built before the old one is destroyed, so calling this twice overlaps two
    // connections. Call client_.reset() first where the old one must be gone.
    void connect() { client_ = std::make_unique<RawClient>(command_client()); }

    std::unique_ptr<RawClient> client_;
    uint32_t transaction_ = 0;
};

// Encodes x, y and the eye choice in the order the calibration requests take them. In the blob
// read later, a point sent with 3 is valid for both eyes and one sent with 2 only for the right.
Fields point_fields(double x, double y, uint32_t eye) {
    Fields f(256);
    field_encode_fixed22x42(&f.cursor, x);
    field_encode_fixed22x42(&f.cursor, y);
    field_encode_u32(&f.cursor, eye);
    return f;
}

int32_t le32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down, so 16, 0, 0, 0 gives 16. at() throws on a blob that is too
    // short instead of reading past its end, and the shifting is done unsigned to keep negative
    // values well defined.
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | b.at(at + static_cast<size_t>(i));
    }
    return static_cast<int32_t>(v);
}

// Reinterprets the four bytes as a float. A cast by value would turn the bit pattern into a large
// whole number instead.
float le_float(const Bytes& b, size_t at) { return std::bit_cast<float>(le32(b, at)); }

TEST_F(OperationsTest, DisplayAreaWrittenIsReadBackAndLogged) {
    connect();
    Fields set(512);
    for (const Point3& p : {Point3{-100, 200, 10}, Point3{100, 200, 10}, Point3{-100, 20, 5}}) {
        tree_encode_point3d(&set.cursor, p.x, p.y, p.z);
    }
    // An empty list closes the request. Its 12345 turns up as the last number in the log, while
    // the answer to 1430 ends after the three points.
    tree_encode_list(&set.cursor, 0, 12345);
    EXPECT_EQ(status_of(1440, set), 0u);
    Packet got = answer(1430);
    FieldReader r(got);
    EXPECT_EQ(r.point3d(), (Point3{-100, 200, 10}));
    EXPECT_EQ(r.point3d(), (Point3{100, 200, 10}));
    EXPECT_EQ(r.point3d(), (Point3{-100, 20, 5}));
    EXPECT_TRUE(r.at_end());
    const auto logged = emulator_->log().requests(1440);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].numbers, (std::vector<double>{-100, 200, 10, 100, 200, 10, -100, 20, 5, 12345}));
    // The third point sent is the bottom left corner; swapping the order of the points would move
    // the corners without any error status.
    EXPECT_EQ(emulator_->state().display_area.bottom_left, (Point3{-100, 20, 5}));
}

TEST_F(OperationsTest, CalibrationStepsNeedAStartedCalibrationAndEndInAParsableBlob) {
    connect();
    EXPECT_EQ(status_of(1020), kStateError);                        // stop while idle
    EXPECT_EQ(status_of(1030, point_fields(0.1, 0.1, 3)), kStateError);  // collect while idle
    EXPECT_EQ(status_of(1010), 0u);
    EXPECT_EQ(status_of(1010), kStateError);  // busy
    EXPECT_EQ(status_of(1070), 0x20000502u);  // nothing collected yet
    EXPECT_EQ(status_of(1030, point_fields(0.1, 0.2, 3)), 0u);
    EXPECT_EQ(status_of(1030, point_fields(0.9, 0.8, 3)), 0u);
    // The answer begins with the eye that was asked for, here 2.
    Packet per_eye = answer(1032, point_fields(0.5, 0.5, 2));
    EXPECT_EQ(FieldReader(per_eye).u32(), 2u);
    // Takes back the point at 0.9, 0.8, which leaves 0.1, 0.2 and 0.5, 0.5. That is why the blob
    // below holds two records and not three.
    EXPECT_EQ(status_of(1080, point_fields(0.9, 0.8, 3)), 0u);  // discarded again
    EXPECT_EQ(status_of(1110, [] {
                  Fields f(64);
                  field_encode_blob(&f.cursor, "x", 1);
                  return f;
              }()),
              kStateError);  // no stored calibration while calibrating
    // The same request that was refused before any point was collected now succeeds. The stop that
    // follows returns the emulator to idle, which applying a stored blob needs.
    EXPECT_EQ(status_of(1070), 0u);
    EXPECT_EQ(status_of(1020), 0u);

    // The blob as the client's parser reads it: offset T, count at T + 4, 40-byte records.
    const Bytes blob = FieldReader(answer(1100)).blob();
    const auto table = static_cast<size_t>(le32(blob, 0));
    ASSERT_EQ(le32(blob, table + 4), 2);
    // Two records must fit before any is read: with a table at 16, the blob needs at least 16 + 8
    // + 80 = 104 bytes.
    ASSERT_GE(blob.size(), table + 8 + 2 * 40);
    // Within a record, this test reads the point at bytes 0 and 4, the left eye's state at 16 and
    // the right eye's at 32.
    const size_t first = table + 8;
    EXPECT_FLOAT_EQ(le_float(blob, first), 0.1f);
    EXPECT_FLOAT_EQ(le_float(blob, first + 4), 0.2f);
    EXPECT_EQ(le32(blob, first + 16), 1);  // left valid and used
    EXPECT_EQ(le32(blob, first + 32), 1);  // right
    const size_t second = first + 40;
    EXPECT_FLOAT_EQ(le_float(blob, second), 0.5f);
    EXPECT_EQ(le32(blob, second + 16), -1);  // only the right eye was collected here
    EXPECT_EQ(le32(blob, second + 32), 1);
    EXPECT_NEAR(le_float(blob, second + 24), 0.5f, 0.01f);

    // A stored blob is applied as it is and read back unchanged.
    Fields apply(256);
    // Read by the same layout, the table starts at 16 and the count at 20 is 0, so this is a
    // well-formed blob of 24 bytes without records. The bytes 1 to 12 in between would reveal a
    // blob that was rebuilt and not kept.
    const Bytes stored{16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0};
    field_encode_blob(&apply.cursor, stored.data(), static_cast<uint32_t>(stored.size()));
    EXPECT_EQ(status_of(1110, apply), 0u);
    EXPECT_EQ(FieldReader(answer(1100)).blob(), stored);
}

TEST_F(OperationsTest, ACalibrationEndsWithTheConnectionThatStartedIt) {
    connect();
    EXPECT_EQ(status_of(1010), 0u);
    client_.reset();
    // The emulator notices the closed connection in its own time. Without this wait the second
    // start could arrive while the first calibration is still running and be refused as busy.
    ASSERT_TRUE(emulator_->log().wait_for([](const LogEntry& e) { return e.kind == EntryKind::kDisconnected; },
                                          kPatience));
    connect();
    EXPECT_EQ(status_of(1010), 0u);
}

TEST_F(OperationsTest, PersistentFilesAreKeptInMemory) {
    connect();
    // Encodes a file name and, when content is given, the blob after it. Writing needs both;
    // reading and removing take the name alone.
    auto named = [](const char* name, const Bytes* content = nullptr) {
        Fields f(1024);
        field_encode_string(&f.cursor, name);
        if (content != nullptr) {
            field_encode_blob(&f.cursor, content->data(), static_cast<uint32_t>(content->size()));
        }
        return f;
    };
    const Bytes content{1, 2, 3, 250};
    EXPECT_EQ(status_of(3070, named("profile.bin", &content)), 0u);
    EXPECT_EQ(FieldReader(answer(3060)).strings(), std::vector<std::string>{"profile.bin"});
    FieldReader read(answer(3080, named("profile.bin")));
    EXPECT_EQ(read.string(), "profile.bin");
    EXPECT_EQ(read.blob(), content);
    EXPECT_EQ(status_of(3090, named("profile.bin")), 0u);
    // Once removed, the file is unknown: reading it is an invalid parameter, not an empty blob.
    EXPECT_EQ(status_of(3080, named("profile.bin")), kInvalidParameter);
    EXPECT_TRUE(FieldReader(answer(3060)).strings().empty());
}

TEST_F(OperationsTest, FrequencyPairsTravelCompanionFirst) {
    connect();
    // The frequency is the second number, 120 by default, and its companion 3 comes first.
    EXPECT_EQ(FieldReader(answer(1650)).u32_pair(), (std::pair<uint32_t, uint32_t>{3, 120}));
    Fields set(64);
    tree_encode_u32_pair(&set.cursor, 4, 250);
    EXPECT_EQ(status_of(1660, set), 0u);
    // Setting the pair also changes the frequency that 1610 reports on its own.
    EXPECT_FLOAT_EQ(FieldReader(answer(1610)).f16(), 250.0f);
    Fields unknown(64);
    tree_encode_u32_pair(&unknown.cursor, 250, 4);  // the wrong order is no listed pair
    EXPECT_EQ(status_of(1660, unknown), kInvalidParameter);
    FieldReader list(answer(1670));
    // Asserted first because the read below relies on there being a pair in the list.
    ASSERT_EQ(list.list(), 6u);
    EXPECT_EQ(list.u32_pair(), (std::pair<uint32_t, uint32_t>{1, 30}));
}

TEST_F(OperationsTest, LowBlinkModeNeedsItsExtensionOnTheConnection) {
    connect();
    EXPECT_EQ(status_of(1920), 0x20000506u);
    Fields one(64);
    // The same single number serves two requests: 1800 enables the extension with it, then 1930
    // takes it as the new mode, which 1920 reads back as 1.
    field_encode_u32(&one.cursor, 1);
    EXPECT_EQ(status_of(1800, one), 0u);
    EXPECT_EQ(status_of(1930, one), 0u);
    EXPECT_EQ(FieldReader(answer(1920)).u32(), 1u);
    FieldReader enabled(answer(1820));
    EXPECT_EQ(enabled.list(), 1u);
}

TEST_F(OperationsTest, QueriesAnswerTheValuesTheirDefinitionsName) {
    connect();
    struct Case {
        uint32_t operation;
        std::function<void(FieldReader&)> check;
    };
    // Makes a check that passes over n fields. Together with at_end() below it pins the number of
    // fields without looking at their values. n is captured by copy because the returned function
    // outlives this call.
    auto skip = [](int n) {
        return [n](FieldReader& r) {
            for (int i = 0; i < n; ++i) {
                r.skip();
            }
        };
    };
    const std::vector<Case> cases{
        {1400, skip(8)},  // eight corners
        {1460, [](FieldReader& r) { EXPECT_EQ(r.u32(), 1u); }},
        {1480, skip(2)},  // two lenses
        {1630, skip(1)},  // the frequency vector
        {1700, [](FieldReader& r) { EXPECT_EQ(r.string(), "Emulated tracker"); }},
        {2010, [](FieldReader& r) { EXPECT_EQ(r.string(), "default"); }},
        {2030, [](FieldReader& r) { EXPECT_EQ(r.strings().size(), 3u); }},
        {2110,
         [](FieldReader& r) {
             EXPECT_EQ(r.u32(), 0u);
             EXPECT_FLOAT_EQ(r.f16(), 510.0f);
             EXPECT_FLOAT_EQ(r.f16(), 20.0f);
             EXPECT_EQ(r.point3d(), (Point3{0, -12, 0}));
             r.skip();
         }},
        {1330,
         [](FieldReader& r) {
             EXPECT_EQ(r.key_value(), (std::pair<uint32_t, std::string>{0, "standalone"}));
             for (int i = 0; i < 4; ++i) {
                 r.skip();
             }
         }},
        {1350,
         [](FieldReader& r) {
             // A failed ASSERT leaves only this lambda; the loop over the cases goes on with the
             // next operation.
             ASSERT_EQ(r.list(), 4u);
             for (int i = 0; i < 4; ++i) {
                 EXPECT_EQ(r.key_value().second, "true");
             }
         }},
        {1810,
         [](FieldReader& r) {
             ASSERT_EQ(r.list(), 2u);
             r.skip();
             r.skip();
         }},
        {3170, [](FieldReader& r) { EXPECT_EQ(r.u32(), 3u); }},
    };
    for (const Case& c : cases) {
        // All cases share the same lines, so the trace is what tells which operation failed.
        SCOPED_TRACE(c.operation);
        Packet p = answer(c.operation);
        FieldReader r(p);
        c.check(r);
        // A case must consume its whole answer, so a field added to an answer fails here until its
        // case reads or skips it.
        EXPECT_TRUE(r.at_end());
    }
}

TEST_F(OperationsTest, StatusFollowsPauseAndCustomCommandsAreEchoed) {
    connect();
    Fields pause(64);
    field_encode_u32(&pause.cursor, 1);
    EXPECT_EQ(status_of(3100, pause), 0u);
    FieldReader status(answer(1490));
    std::map<uint32_t, std::string> keys;
    // Collected by key, so the order in which the pairs arrive does not matter.
    while (!status.at_end()) {
        keys.insert(status.key_value());
    }
    // A missing key yields an empty string from the map, which fails the comparison.
    EXPECT_EQ(keys[3], "true");
    EXPECT_EQ(keys[8], "false");
    Fields command(64);
    field_encode_blob(&command.cursor, "\x01\x02", 2);
    EXPECT_EQ(FieldReader(answer(5000, command)).blob(), (Bytes{1, 2}));
}

TEST_F(OperationsTest, ARequestWithoutItsFieldsAnswersInvalidPayload) {
    connect();
    EXPECT_EQ(status_of(1220), 0x20000503u);
    // A request that is refused for its payload is still logged, marked as not readable.
    const auto logged = emulator_->log().requests(1220);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_FALSE(logged[0].payload_ok);
}

}  // namespace
}  // namespace irvos::testing::emulator_test
