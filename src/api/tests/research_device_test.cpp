// The research build of the client runtime on the tracker emulator: its version and the
// capabilities it adds, the face types over the tracker's local socket and over TCP with their
// notification, the longer texts, and the refusals it reads differently. Built against the
// research build only (research/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"

namespace irvos::testing {
namespace {

// A loopback address of this test's own (127.79.x.y): the emulator's TCP port is fixed.
std::string private_loopback() {
    std::random_device seed;
    // The process id is mixed in so that two test processes started together still differ if
    // random_device gave both the same number.
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
    // Two octets from 1 to 254 give 254 x 254 = 64516 addresses, which makes a clash on the fixed
    // port unlikely, though not impossible.
    std::uniform_int_distribution<int> octet(1, 254);
    return "127.79." + std::to_string(octet(pick)) + "." + std::to_string(octet(pick));
}

// Copies the name into a string of its own, so the list does not depend on how long the tracker's
// text stays valid after the receiver returns.
void keep_name(const char* name, void* names) { static_cast<std::vector<std::string>*>(names)->emplace_back(name); }

TEST(ResearchApi, VersionIs2_2_0_2842) {
    irvos_version_t version{};
    ASSERT_EQ(irvos_get_api_version(&version), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(version.major, 2);
    EXPECT_EQ(version.minor, 2);
    EXPECT_EQ(version.revision, 0);
    EXPECT_EQ(version.build, 2842);
}

class ResearchDevice : public EmulatedDevice {
protected:
    // Takes a plain integer so that tests can pass values the enumeration does not have. The
    // result is first set to -1, which is neither answer, so an untouched output cannot be read as
    // "not supported".
    irvos_error_t capability(int32_t which, irvos_supported_t* supported) {
        *supported = -1;
        return irvos_capability_supported(device_, static_cast<irvos_capability_t>(which), supported);
    }
    // Reads the device's cache directly, because asking through the interface could itself fill
    // it. The value is used as an index unchecked, so it must be a valid capability.
    bool cached(int32_t which) const { return device_->capability_cache[which].known; }
};

TEST_F(ResearchDevice, CapabilitiesOutsideZeroToSixAreRefused) {
    start_device();
    // 7 is the first value past the range, and -1 is the one that a check of the upper bound alone
    // could let through.
    for (const int32_t which : {7, 8, -1}) {
        SCOPED_TRACE(which);
        irvos_supported_t supported;
        EXPECT_EQ(capability(which, &supported), IRVOS_ERROR_INVALID_PARAMETER);
    }
}

TEST_F(ResearchDevice, FaceTypeCapabilityIsTheTrackersFifthEntry) {
    // Keys count from zero, so the fifth entry is key 4. The first case offers keys 0 and 3 but
    // not 4, and the last has key 4 with the text "1": only "true" is taken as a yes.
    const struct {
        const char* name;
        std::map<uint32_t, std::string> entries;
        irvos_supported_t supported;
    } cases[] = {
        {"no face-type entry", {{0, "true"}, {3, "true"}}, 0},
        {"face types", {{0, "true"}, {4, "true"}}, 1},
        {"another text", {{4, "1"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerEmulatorConfig config;
        config.state.capabilities = c.entries;
        start_device(config);
        irvos_supported_t supported;
        ASSERT_EQ(capability(IRVOS_CAPABILITY_FACE_TYPE, &supported), IRVOS_ERROR_NO_ERROR) << log_.all();
        EXPECT_EQ(supported, c.supported);
        // Checked in the negative cases too: a "no" the tracker itself gave is kept.
        EXPECT_TRUE(cached(IRVOS_CAPABILITY_FACE_TYPE));
        // The device goes before the emulator it is connected to, and the next round builds both
        // anew. Reusing the device would let the cached answer of one case decide the next.
        destroy_device();
        emulator_.reset();
    }
}

TEST_F(ResearchDevice, CombinedGazeNeedsTheWearableStreamsColumns18To21) {
    // The emulator's wearable rows end at column 17.
    start_device();
    // Creating the device already sent requests. This mark leaves them out, so the comparison
    // below sees only what the capability query caused.
    const uint64_t before = emulator_->log().last_sequence();
    irvos_supported_t supported;
    ASSERT_EQ(capability(IRVOS_CAPABILITY_COMBINED_GAZE, &supported), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(supported, 0);
    EXPECT_TRUE(cached(IRVOS_CAPABILITY_COMBINED_GAZE));
    const auto asked = emulator_->log().requests(1210);
    ASSERT_EQ(requests_since(*emulator_, before), std::vector<std::string>{"1210"});
    // The list covers the whole log, so the newest entry is the one this query made. The assertion
    // above it guarantees that there is one.
    EXPECT_EQ(asked.back().numbers, std::vector<double>{1285});

    // Without the wearable stream the tracker is not asked, and the answer is not kept.
    destroy_device();
    emulator_.reset();
    TrackerEmulatorConfig config;
    // Leaves out 1285, the stream whose columns were asked for above.
    config.state.offered_streams = {1280, 1284};
    start_device(config);
    const uint64_t listed = emulator_->log().last_sequence();
    ASSERT_EQ(capability(IRVOS_CAPABILITY_COMBINED_GAZE, &supported), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(supported, 0);
    EXPECT_FALSE(cached(IRVOS_CAPABILITY_COMBINED_GAZE));
    EXPECT_TRUE(requests_since(*emulator_, listed).empty());
}

// Over the tracker's local socket (false) or TCP on a loopback address (true).
class ResearchFaceTypes : public EmulatedDevice, public ::testing::WithParamInterface<bool> {
protected:
    // Sets up the fixture without start_device because the address depends on the parameter. A
    // fatal assertion in here only leaves this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void open(TrackerEmulatorConfig config = {}) {
        if (GetParam()) config.tcp_address = private_loopback();
        ASSERT_NO_FATAL_FAILURE(start_emulator(std::move(config)));
        const irvos_custom_log_t sink = log_.sink();
        ASSERT_EQ(irvos_api_create(&api_, nullptr, &sink), IRVOS_ERROR_NO_ERROR);
        // Asked only after the emulator has started, and taken from it, so the client connects to
        // where this emulator actually listens.
        const std::string url = GetParam() ? emulator_->tcp_url() : emulator_->itp_url();
        ASSERT_EQ(irvos_device_create(api_, url.c_str(), &device_), IRVOS_ERROR_NO_ERROR) << log_.all();
    }
};

TEST_P(ResearchFaceTypes, AreListedReadAndSetAndTheChangeIsNotified) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Subscribed before the change is made, so that its notification has a receiver when it comes.
    ASSERT_EQ(subscribe_notifications(device_, &recorded_), IRVOS_ERROR_NO_ERROR);

    std::vector<std::string> names;
    ASSERT_EQ(irvos_enumerate_face_types(device_, keep_name, &names), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(names, (std::vector<std::string>{"standard", "narrow", "wide"}));

    char face_type[IRVOS_FACE_TYPE_SIZE] = {};
    ASSERT_EQ(irvos_get_face_type(device_, face_type), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(face_type, "standard");

    ASSERT_EQ(irvos_set_face_type(device_, "wide"), IRVOS_ERROR_NO_ERROR) << log_.all();
    ASSERT_EQ(irvos_get_face_type(device_, face_type), IRVOS_ERROR_NO_ERROR);
    EXPECT_STREQ(face_type, "wide");
    // The return of irvos_set_face_type does not promise that the notification is already here, so
    // the device is driven until it is. The lock is released after each look, which lets the
    // recorder add more.
    ASSERT_TRUE(drive_until(device_, [&] {
        std::lock_guard lock(recorded_.mutex);
        for (const irvos_notification_t& n : recorded_.notifications) {
            if (n.type == IRVOS_NOTIFICATION_TYPE_FACE_TYPE_CHANGED) return true;
        }
        return false;
    })) << log_.all();
    std::lock_guard lock(recorded_.mutex);
    for (const irvos_notification_t& n : recorded_.notifications) {
        // Other notifications may be recorded as well and are passed over. The wait above has
        // already made sure that at least one matches.
        if (n.type != IRVOS_NOTIFICATION_TYPE_FACE_TYPE_CHANGED) continue;
        EXPECT_EQ(static_cast<int>(n.type), 12);
        EXPECT_EQ(n.value_type, IRVOS_NOTIFICATION_VALUE_TYPE_STRING);
        EXPECT_STREQ(n.value.text, "wide");
    }
}

TEST_P(ResearchFaceTypes, AStateStringOf511CharactersComesBackWhole) {
    // 511 characters and the terminating zero make 512 bytes, so a shorter limit anywhere on the
    // way would cut the text.
    const std::string text(511, 's');
    TrackerEmulatorConfig config;
    config.state.status[5] = text;
    ASSERT_NO_FATAL_FAILURE(open(config));
    char value[IRVOS_STATE_STRING_SIZE];
    // Filled with a character other than zero, so the terminator has to come from the call.
    std::memset(value, '?', sizeof value);
    ASSERT_EQ(irvos_get_state_string(device_, IRVOS_STATE_TEXT_KEY_5, value), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(std::string(value), text);
}

// Runs both tests above once per transport, four runs in total, and ends their names in "unix" or
// "tcp" so that a failure tells which connection it concerns.
INSTANTIATE_TEST_SUITE_P(Ways, ResearchFaceTypes, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "tcp" : "unix"); });

TEST_F(ResearchDevice, FaceTypeRefusalsAndWhatTheyBecome) {
    start_device();
    // A name the tracker does not offer, a tracker that cannot switch now, one without face types.
    EXPECT_EQ(irvos_set_face_type(device_, "round"), IRVOS_ERROR_INVALID_PARAMETER);
    // The name "wide" is valid, so only the status decides the result here: the same function now
    // reports a failed operation, not an invalid parameter.
    emulator_->set_fault(3310, {.status = 0x20000508, .times = 1});
    EXPECT_EQ(irvos_set_face_type(device_, "wide"), IRVOS_ERROR_OPERATION_FAILED);
    EXPECT_NE(log_.all().find("irvos_advanced("), std::string::npos) << log_.all();
    // The logged code is hexadecimal: 0000000d is 13. The entry must name the public function that
    // was called.
    EXPECT_NE(log_.all().find("\"IRVOS_ERROR_OPERATION_FAILED\" (0000000d) in function \"irvos_set_face_type\""),
              std::string::npos)
        << log_.all();
    // Both faults are placed before either call. Each is spent by its own operation, reading and
    // listing, so neither call can use up the other's.
    for (const uint32_t operation : {3300u, 3320u}) {
        emulator_->set_fault(operation, {.status = 0x20000500, .times = 1});
    }
    char face_type[IRVOS_FACE_TYPE_SIZE] = {};
    std::vector<std::string> names;
    EXPECT_EQ(irvos_get_face_type(device_, face_type), IRVOS_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(irvos_enumerate_face_types(device_, keep_name, &names), IRVOS_ERROR_NOT_SUPPORTED);

    // The faults are spent by now, so these refusals come from the null arguments alone.
    EXPECT_EQ(irvos_get_face_type(nullptr, face_type), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_get_face_type(device_, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_set_face_type(device_, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(irvos_enumerate_face_types(device_, nullptr, nullptr), IRVOS_ERROR_INVALID_PARAMETER);
}

TEST_F(ResearchDevice, TheFaceTypeReceiverRunsAsACallback) {
    start_device();
    struct Inside {
        irvos_device_t* device;
        std::vector<irvos_error_t> results;
    } inside{device_, {}};
    const auto receiver = [](const char*, void* self) {
        auto* in = static_cast<Inside*>(self);
        char face_type[IRVOS_FACE_TYPE_SIZE];
        // Calls the interface from inside its own receiver and only stores the result. The
        // enumeration has to carry on with the next name even though this call is refused.
        in->results.push_back(irvos_get_face_type(in->device, face_type));
    };
    ASSERT_EQ(irvos_enumerate_face_types(device_, receiver, &inside), IRVOS_ERROR_NO_ERROR);
    // Three equal values, one for each face type the emulator offers. Fewer would mean that a
    // refused inner call had ended the enumeration early.
    EXPECT_EQ(inside.results, std::vector<irvos_error_t>(3, IRVOS_ERROR_CALLBACK_IN_PROGRESS));
    // Afterwards the interface answers again.
    char face_type[IRVOS_FACE_TYPE_SIZE];
    // Shows that the callback mark is taken back when the enumeration returns; if it stayed, this
    // call would be refused as well.
    EXPECT_EQ(irvos_get_face_type(device_, face_type), IRVOS_ERROR_NO_ERROR);
}

TEST_F(ResearchDevice, ConfigurationKeysAreHandedOutAt512Bytes) {
    const std::string text(511, 'c');
    TrackerEmulatorConfig config;
    config.state.config_keys["build"] = text;
    start_device(config);
    // Ties the 511 characters above to the buffer: with the terminating zero they fill it exactly.
    // A different size stops the build here.
    static_assert(IRVOS_CONFIGURATION_KEY_SIZE == 512);
    // One byte more than the interface may write. Index 512 is that extra byte, and it must still
    // hold 0xEE at the end.
    uint8_t value[IRVOS_CONFIGURATION_KEY_SIZE + 1];
    std::memset(value, 0xEE, sizeof value);
    ASSERT_EQ(irvos_get_configuration_key(device_, value, "build"), IRVOS_ERROR_NO_ERROR) << log_.all();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), text);
    EXPECT_EQ(value[IRVOS_CONFIGURATION_KEY_SIZE], 0xEE);
}

TEST_F(ResearchDevice, AnOutputFrequencyTheTrackerCannotTakeNowIsAFailedOperation) {
    start_device();
    // The protocol version decides which operation carries the frequency: 1660 for 0x10008 and
    // 1620 for 0x10005. Both ways must turn the refusal into the same public error.
    const struct {
        const char* name;
        uint32_t protocol;
        uint32_t operation;  // the setting operation of that protocol
    } cases[] = {{"frequency pairs", 0x10008, 1660}, {"float hertz", 0x10005, 1620}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroy_device();
        emulator_.reset();
        TrackerEmulatorConfig config;
        config.protocol_version = c.protocol;
        start_device(config);
        // Placed on the operation expected for this protocol. If the client sent the other one,
        // the fault would not be met and the first call would not fail.
        emulator_->set_fault(c.operation, {.status = 0x20000508, .times = 1});
        EXPECT_EQ(irvos_set_output_frequency(device_, 60.0f), IRVOS_ERROR_OPERATION_FAILED);
        // The same value is accepted once the fault is spent, so the refusal left nothing behind
        // that blocks a new attempt.
        EXPECT_EQ(irvos_set_output_frequency(device_, 60.0f), IRVOS_ERROR_NO_ERROR) << log_.all();
    }
}

}  // namespace
}  // namespace irvos::testing
