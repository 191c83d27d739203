// The research build's tracker: the face-type operations of the itp tracker against hand-written
// answers, the face-type notification, the fifth capability, the larger answers it keeps and
// the plug-in tracker without face-type functions. Built against the research build only
// (research/CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/tracker/src/itp/itp_request_builders.h"
#include "modules/tracker/tests/fake_tracker.h"
#include "modules/tracker/tests/tracker_harness.h"

namespace irvos::tracker::testing {
namespace {

namespace fs = std::filesystem;

using irvos::itp::testing::Fields;
using irvos::itp::testing::packet;
using irvos::itp::testing::response;

// Encodes one text as the whole content of an answer; the encoder writes through the cursor inside
// `f`.
Bytes string_field(const std::string& text) {
    Fields f;
    field_encode_string(&f.cursor, text.c_str());
    return f.bytes();
}

Bytes string_list(const std::vector<std::string>& texts) {
    // Holds borrowed pointers into `texts`, which the caller keeps alive for the whole call.
    // Nothing is copied until the encoder runs.
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    Fields f;
    field_encode_string_vector(&f.cursor, pointers.data(), static_cast<uint32_t>(pointers.size()));
    return f.bytes();
}

// The receiver given to tracker_enumerate_face_types. `names` must point to a
// std::vector<std::string>; each name is copied into it, so the text need not outlive the call.
void collect(const char* name, void* names) { static_cast<std::vector<std::string>*>(names)->emplace_back(name); }

// Gives each test its own fake tracker with a tracker already connected to it. Connecting sends a
// request of its own, so the tests pick requests by operation or compare counts instead of
// expecting an empty list.
class ResearchTracker : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running with a tracker that was not created.
    void SetUp() override { ASSERT_EQ(harness.create(fake.url()), TRACKER_ERROR_NO_ERROR) << harness.log.all(); }

    // Answers every request of `operation` with `fields` (and every other request with no values).
    void answer(uint32_t operation, const Bytes& fields, uint32_t status = 0) {
        // Captures by copy, because the function runs later, when the caller's temporaries may be
        // gone. A new call replaces the earlier answer.
        fake.answer_with([=](const Request& r) {
            // The version request keeps its proper answer whatever `status` says.
            if (r.operation_id == 1000) return FakeTracker::version_answer(r, 0x10008);
            // `status` goes to every other operation as well, not only to `operation`; just the
            // fields depend on the match.
            return response(r.transaction_id, r.operation_id, r.operation_id == operation ? fields : Bytes{}, status);
        });
    }
    // Returns copies, in the order in which the fake lists them.
    std::vector<Request> requests_of(uint32_t operation) const {
        std::vector<Request> found;
        for (const Request& r : fake.requests()) {
            if (r.operation_id == operation) found.push_back(r);
        }
        return found;
    }

    // Declared before the harness, so it is built first and destroyed last: the tracker has its
    // peer for its whole life.
    FakeTracker fake;
    Harness harness;
};

TEST_F(ResearchTracker, FaceTypeNameIsCutTo63Characters) {
    const std::string name(70, 'f');
    answer(3300, string_field(name));
    char read[TRACKER_FACE_TYPE_SIZE];
    // Filled with question marks so that the terminator has to come from the call. Without one
    // after the 63rd letter, the comparison below would meet extra characters.
    std::memset(read, '?', sizeof read);
    ASSERT_EQ(tracker_get_face_type(harness.tracker, &read), TRACKER_ERROR_NO_ERROR) << harness.log.all();
    EXPECT_EQ(std::string(read), name.substr(0, 63));
    ASSERT_EQ(requests_of(3300).size(), 1u);
    // Reading the face type sends no arguments.
    EXPECT_TRUE(requests_of(3300)[0].payload.empty());
}

TEST_F(ResearchTracker, FaceTypeAnswersOfAnotherShapeAreRefused) {
    Fields number;
    field_encode_u32(&number.cursor, 3);
    // Two text fields in a row, which is a different shape from one list field holding two texts.
    Bytes two_names = string_field("a");
    const Bytes second = string_field("b");
    two_names.insert(two_names.end(), second.begin(), second.end());
    // Each case is well encoded but has the wrong kind or number of fields for its operation, so
    // it is the check of the shape that has to refuse it.
    const struct {
        const char* name;
        uint32_t operation;
        Bytes fields;
    } cases[] = {
        {"get: a number", 3300, number.bytes()},
        {"get: two names", 3300, two_names},
        {"get: a list", 3300, string_list({"a"})},
        {"enumerate: one name", 3320, string_field("a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.operation, c.fields);
        char read[TRACKER_FACE_TYPE_SIZE] = {};
        std::vector<std::string> names;
        const tracker_error_t result = c.operation == 3300
                                           ? tracker_get_face_type(harness.tracker, &read)
                                           : tracker_enumerate_face_types(harness.tracker, collect, &names);
        EXPECT_EQ(result, TRACKER_ERROR_INTERNAL);
        // A refused list must not reach the receiver even in part. For the two-way choice above,
        // this matters only in the enumerate case.
        EXPECT_TRUE(names.empty());
    }
}

TEST_F(ResearchTracker, FaceTypesReachTheReceiverInTheirOrder) {
    answer(3320, string_list({"standard", "narrow", "wide"}));
    std::vector<std::string> names;
    ASSERT_EQ(tracker_enumerate_face_types(harness.tracker, collect, &names), TRACKER_ERROR_NO_ERROR);
    // Comparing whole vectors checks the count and the order together.
    EXPECT_EQ(names, (std::vector<std::string>{"standard", "narrow", "wide"}));
}

TEST_F(ResearchTracker, SettingAFaceTypeSendsItsNameAndReturnsTheAnswer) {
    answer(3310, {});
    ASSERT_EQ(tracker_set_face_type(harness.tracker, "wide"), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(requests_of(3310).size(), 1u);
    // Compares the payload byte for byte, so any change in how the name is encoded fails here.
    EXPECT_EQ(requests_of(3310)[0].payload, irvos::itp::testing::hex("00 00 14 00 00 00 08 00 00 00 04 77 69 64 65"));

    answer(3310, {}, 0x20000508);  // the tracker's state refuses it
    EXPECT_EQ(tracker_set_face_type(harness.tracker, "wide"), TRACKER_ERROR_BAD_STATE);
    // The failure is logged as well as returned, under the layer's name and the operation's name.
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_BAD_STATE, "set_face_type")));
}

TEST_F(ResearchTracker, MissingArgumentsAreRefusedWithoutARequest) {
    // Taken after connecting, which has already sent a request; only the difference shows whether
    // the refused calls sent anything.
    const size_t before = fake.requests().size();
    // A null argument is answered with TRACKER_ERROR_INTERNAL, not
    // TRACKER_ERROR_INVALID_PARAMETER.
    EXPECT_EQ(tracker_get_face_type(harness.tracker, nullptr), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(tracker_set_face_type(harness.tracker, nullptr), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(tracker_enumerate_face_types(harness.tracker, nullptr, nullptr), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(fake.requests().size(), before);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, "enumerate_face_types")));
}

TEST_F(ResearchTracker, TheFaceTypeNotificationCarriesTheNewName) {
    fake.send(packet(EQP_TYPE_NOTIFICATION, 0, 3330, string_field("narrow")));
    // The packet arrives in its own time, so processing is repeated until the notification is
    // there. A round that finds no data is simply tried again.
    ASSERT_TRUE(eventually([&] {
        tracker_process_data(harness.tracker);
        return harness.received.count(&Received::notifications) == 1;
    })) << harness.log.all();
    // Held to the end of the test, because `n` refers into the shared vector.
    std::lock_guard lock(harness.received.mutex);
    const tracker_notification_t& n = harness.received.notifications[0];
    EXPECT_EQ(n.type, uint32_t{TRACKER_NOTIFICATION_TYPE_FACE_TYPE_CHANGED});
    // The plain number catches a renumbered enumerator, which the check by name above would let
    // through.
    EXPECT_EQ(n.type, 16u);
    EXPECT_EQ(n.value_type, uint32_t{TRACKER_NOTIFICATION_VALUE_TYPE_STRING});
    EXPECT_STREQ(n.value.string_value, "narrow");
}

TEST_F(ResearchTracker, CapabilityFourIsTheFaceType) {
    // Only key 4 with the exact text "true" gives 1. "yes" gives 0, and keys 3 and 5 have no
    // effect on the field even when their text is "true".
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> entries;
        uint32_t face_type;
    } cases[] = {
        {"true", {{0, "true"}, {4, "true"}}, 1},
        {"another text", {{4, "yes"}}, 0},
        {"absent, beyond ids ignored", {{3, "true"}, {5, "true"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fields f;
        // The list's header carries the number of pairs, so it must match what the loop below
        // encodes.
        tree_encode_list(&f.cursor, static_cast<uint32_t>(c.entries.size()), 0);
        for (const auto& [key, text] : c.entries) {
            tree_keyvaluepair_t pair{key, text.c_str()};
            tree_encode_keyvaluepair(&f.cursor, &pair);
        }
        answer(1350, f.bytes());
        tracker_capabilities_t capabilities;
        // Set to all ones so that a field the call leaves unwritten cannot pass for the expected
        // 0.
        std::memset(&capabilities, 0xFF, sizeof capabilities);
        ASSERT_EQ(tracker_get_capabilities(harness.tracker, &capabilities), TRACKER_ERROR_NO_ERROR);
        EXPECT_EQ(capabilities.face_type, c.face_type);
    }
}

// Texts must fit the 8,192-byte response area; blobs still go to the spill buffer.
TEST_F(ResearchTracker, AnswersPastTheResponseAreaFailUnlessTheyAreBlobs) {
    // Ten texts of 700 characters make 7,000, which still fits in 8,192 bytes.
    answer(3320, string_list(std::vector<std::string>(10, std::string(700, 'n'))));
    std::vector<std::string> names;
    EXPECT_EQ(tracker_enumerate_face_types(harness.tracker, collect, &names), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(names.size(), 10u);

    // Ten texts of 900 make 9,000. Each would fit alone; it is their sum that goes past the area.
    answer(3320, string_list(std::vector<std::string>(10, std::string(900, 'n'))));
    names.clear();
    EXPECT_EQ(tracker_enumerate_face_types(harness.tracker, collect, &names), TRACKER_ERROR_INTERNAL);
    // The names that would still have fitted are not handed over either: the answer fails as a
    // whole before the receiver is called.
    EXPECT_TRUE(names.empty());

    Bytes blob(70'000);
    // The pattern wraps at 256 (byte 20 holds 260 - 256 = 4), so lost or shifted bytes show up in
    // the comparison, which a constant fill would hide.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 13);
    // Room for 1,048,576 bytes, since the 70,000-byte blob has to be encoded in one piece.
    Fields calibration(1 << 20);
    field_encode_blob(&calibration.cursor, blob.data(), static_cast<uint32_t>(blob.size()));
    answer(1100, calibration.bytes());
    Bytes read;
    ASSERT_EQ(tracker_calibration_retrieve(
                  harness.tracker,
                  [](const void* data, size_t size, void* out) {
                      auto* bytes = static_cast<const uint8_t*>(data);
                      // assign replaces earlier content, so this receiver expects the blob in a
                      // single call.
                      static_cast<Bytes*>(out)->assign(bytes, bytes + size);
                  },
                  &read),
              TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(read, blob);
}

TEST_F(ResearchTracker, ConfigurationKeysAre512Bytes) {
    // The longest text that fits: 511 characters and the terminator fill the 512 bytes exactly.
    const std::string text(511, 'k');
    tree_confkey_t key{};
    key.name = "build";
    key.value_type = TREE_CONFKEY_STRING;
    key.value.string = text.c_str();
    Fields f;
    tree_encode_confkey(&f.cursor, &key);
    answer(1310, f.bytes());
    // One byte more than the call may write; the last one is a guard whose 0xEE must survive.
    uint8_t out[TRACKER_CONFIGURATION_KEY_SIZE + 1];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(tracker_get_configuration_key(harness.tracker, out, "build"), TRACKER_ERROR_NO_ERROR);
    // Ties the literal indexes 511 and 512 below to the constant, so a changed size stops the
    // build instead of moving the guard unnoticed.
    static_assert(TRACKER_CONFIGURATION_KEY_SIZE == 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), text);
    EXPECT_EQ(out[511], 0);
    EXPECT_EQ(out[512], 0xEE);  // nothing past the 512 bytes
}

TEST(ResearchPluginTracker, APluginWithoutFaceTypesInitializesAndAnswersNotSupported) {
    // Declared before the harness and so destroyed after it: the folder outlives the tracker that
    // loaded the plug-in from it.
    irvos::testing::TempRunDir folder;
    const fs::path plugin = folder.path() / "init_only.so";
    fs::copy_file(TEST_PLUGIN_INIT_ONLY, plugin);
    // Sets the mode outright, so it does not depend on how the built file was created.
    fs::permissions(plugin, fs::perms(0755));
    Harness harness;
    // Success here is part of the test: the plug-in exports only custom_initialize, so missing
    // face-type functions must not stop it from loading.
    ASSERT_EQ(harness.create("irvos-custom://" + plugin.string()), TRACKER_ERROR_NO_ERROR) << harness.log.all();

    char read[TRACKER_FACE_TYPE_SIZE] = {};
    std::vector<std::string> names;
    EXPECT_EQ(tracker_get_face_type(harness.tracker, &read), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tracker_set_face_type(harness.tracker, "wide"), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(tracker_enumerate_face_types(harness.tracker, collect, &names), TRACKER_ERROR_NOT_SUPPORTED);
    // Each refusal is also logged under "tracker_custom", the plug-in layer's name, where the
    // tests above expect "tracker_itp".
    for (const char* operation : {"get_face_type", "set_face_type", "enumerate_face_types"}) {
        EXPECT_TRUE(harness.log.has(failure_line("tracker_custom", TRACKER_ERROR_NOT_SUPPORTED, operation)))
            << operation << "\n" << harness.log.all();
    }
}

}  // namespace
}  // namespace irvos::tracker::testing
