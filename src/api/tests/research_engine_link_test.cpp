// The research build's engine-service link: opened at every device creation, a device without it
// when no engine answers, and statistics over it (the fake engine built on the research build's
// service protocol). Built against the research build only (research/CMakeLists.txt).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "src/api/tests/emulated_device.h"
#include "src/core/device.h"
#include "testing/fake_engine/fake_engine.h"

namespace irvos::testing {
namespace {

using namespace std::chrono_literals;

// Checks the engine-service link from two sides: the results a caller of irvos_send_statistics
// gets, and the requests the fake engine records. A test that needs an engine starts it first and
// creates the device afterwards, because the link is opened only during device creation. The
// device's service_link_in_use then tells whether the link came up, and statistics are sent over
// it. Where no engine answers, the same call must report IRVOS_ERROR_NOT_AVAILABLE while the
// device itself is still created.
constexpr const char kNoLink[] =
    "\"DEVICE_ERROR_NOT_AVAILABLE\" (00000009) in function \"device_create\"";

class ResearchEngineLink : public EmulatedDevice {
protected:
    // The ASSERT inside returns from this helper only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start_engine(FakeEngineConfig config = {}) {
        engine_ = std::make_unique<FakeEngine>(std::move(config));
        std::string error;
        ASSERT_TRUE(engine_->start(&error)) << error;
    }
    // A device on the emulator with its link to the engine. On a loaded machine the engine's
    // transport may drop a connection whose handshake came late, so creation is tried again.
    void create_linked_device() {
        ASSERT_NO_FATAL_FAILURE(start_emulator());
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Creation succeeds with or without a link, so its result says nothing about the
            // engine; the flag on the next line decides whether this attempt counts.
            ASSERT_EQ(create_device(), IRVOS_ERROR_NO_ERROR) << log_.all();
            if (device_->service_link_in_use != 0) return;
            // The linkless device has to go before device_ is filled again. After a fifth linkless
            // attempt no device is left, and the helper fails the test.
            destroy_device();
        }
        FAIL() << "no engine-service link\n" << log_.all();
    }
    void TearDown() override {
        EmulatedDevice::TearDown();  // closes the device's link first
        engine_.reset();
    }

    // Stays null in tests that run without an engine; otherwise it must outlive the device, which
    // is why TearDown resets it last.
    std::unique_ptr<FakeEngine> engine_;
};

TEST_F(ResearchEngineLink, WithoutAnEngineTheDeviceIsCreatedWithoutTheLink) {
    start_device();
    EXPECT_EQ(device_->service_link_in_use, 0);
    EXPECT_NE(log_.all().find(kNoLink), std::string::npos) << log_.all();
    EXPECT_EQ(irvos_send_statistics(device_, "sessions", "1"), IRVOS_ERROR_NOT_AVAILABLE);
    // The device itself works.
    ASSERT_EQ(subscribe_gaze_point(device_, &recorded_), IRVOS_ERROR_NO_ERROR);
    // Three delivered gaze points show that the tracker side runs independently of the absent
    // engine link.
    EXPECT_TRUE(drive_until(device_, [&] { return recorded_.count(&Recorded::gaze_points) >= 3; })) << log_.all();
}

// The kernel completes a connection to a listening Unix socket while the backlog has room, even if
// nobody accepts it. Connecting therefore succeeds here, and device creation has to give up on the
// missing answer instead.
TEST_F(ResearchEngineLink, AnEngineSocketThatNeverAnswersLeavesTheDeviceWithoutTheLink) {
    // Something listens under the engine's name but never takes the connection.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (run_dir_.path() / "veyraservices").string();
    // Copies at most one byte less than the field holds; the zero-initialised address supplies the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    start_device();
    EXPECT_EQ(device_->service_link_in_use, 0);
    EXPECT_NE(log_.all().find(kNoLink), std::string::npos) << log_.all();
    EXPECT_EQ(irvos_send_statistics(device_, "sessions", "1"), IRVOS_ERROR_NOT_AVAILABLE);
    ::close(listener);
}

TEST_F(ResearchEngineLink, StatisticsReachAnEngineThatTakesThem) {
    FakeEngineConfig config;
    config.accepts_statistics = true;
    ASSERT_NO_FATAL_FAILURE(start_engine(config));
    ASSERT_NO_FATAL_FAILURE(create_linked_device());

    // 255 characters is the longest key or value that is accepted;
    // ArgumentsAreCheckedBeforeAnythingIsSent covers 256.
    const std::string longest(255, 'k');
    const struct {
        const char* name;
        std::string key, value;
    } sent[] = {{"short", "sessions", "3"}, {"255 characters each", longest, std::string(255, 'v')}};
    for (const auto& s : sent) {
        SCOPED_TRACE(s.name);
        // Taken before sending, so that the wait below matches only a request logged after it.
        // Without it the second round could be satisfied by the first round's request.
        const uint64_t before = engine_->log().last_sequence();
        ASSERT_EQ(irvos_send_statistics(device_, s.key.c_str(), s.value.c_str()), IRVOS_ERROR_NO_ERROR) << log_.all();
        const auto request = engine_->log().wait_for_request(VYSP_OP_TYPE_REQUEST_SEND_STATISTICS, 10s, before);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->statistics_key, s.key);
        EXPECT_EQ(request->statistics_value, s.value);
    }
}

TEST_F(ResearchEngineLink, TheEnginesAnswerDecidesTheResult) {
    FakeEngineConfig config;
    config.accepts_statistics = true;
    ASSERT_NO_FATAL_FAILURE(start_engine(config));
    ASSERT_NO_FATAL_FAILURE(create_linked_device());
    // Four engine errors fold into two results: an unsupported or invalid operation reads as not
    // supported, and a failed or unknown one as internal.
    const std::pair<vysp_op_error_t, irvos_error_t> cases[] = {
        {VYSP_OP_ERROR_NOT_SUPPORTED, IRVOS_ERROR_NOT_SUPPORTED},
        {VYSP_OP_ERROR_INVALID_OPERATION, IRVOS_ERROR_NOT_SUPPORTED},
        {VYSP_OP_ERROR_OPERATION_FAILED, IRVOS_ERROR_INTERNAL},
        {VYSP_OP_ERROR_UNKNOWN, IRVOS_ERROR_INTERNAL},
    };
    for (const auto& [op_error, expected] : cases) {
        SCOPED_TRACE(op_error);
        // The fault applies to a single request, so each round sets its own and the send after the
        // loop meets none. That last send also shows that a refused request leaves the link
        // usable.
        engine_->set_fault(VYSP_OP_TYPE_REQUEST_SEND_STATISTICS, {.op_error = op_error, .times = 1});
        EXPECT_EQ(irvos_send_statistics(device_, "sessions", "3"), expected);
    }
    EXPECT_EQ(irvos_send_statistics(device_, "sessions", "3"), IRVOS_ERROR_NO_ERROR);
}

TEST_F(ResearchEngineLink, AnEngineThatDoesNotAnnounceStatisticsGetsNone) {
    ASSERT_NO_FATAL_FAILURE(start_engine());
    ASSERT_NO_FATAL_FAILURE(create_linked_device());
    EXPECT_EQ(irvos_send_statistics(device_, "sessions", "3"), IRVOS_ERROR_NOT_SUPPORTED);
    // An empty request log shows that the refusal was decided on the device's side, without a
    // round trip to the engine.
    EXPECT_TRUE(engine_->log().requests(VYSP_OP_TYPE_REQUEST_SEND_STATISTICS).empty());
}

TEST_F(ResearchEngineLink, ArgumentsAreCheckedBeforeAnythingIsSent) {
    FakeEngineConfig config;
    config.accepts_statistics = true;
    ASSERT_NO_FATAL_FAILURE(start_engine(config));
    ASSERT_NO_FATAL_FAILURE(create_linked_device());
    // One character past the accepted 255, used for the key and the value in turn.
    const std::string too_long(256, 'x');
    const struct {
        const char* name;
        const char* key;
        const char* value;
    } refused[] = {
        {"null key", nullptr, "v"},
        {"null value", "k", nullptr},
        {"256-character key", too_long.c_str(), "v"},
        {"256-character value", "k", too_long.c_str()},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(irvos_send_statistics(device_, r.key, r.value), IRVOS_ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(irvos_send_statistics(nullptr, "k", "v"), IRVOS_ERROR_INVALID_PARAMETER);
    EXPECT_NE(log_.all().find("irvos_internal("), std::string::npos) << log_.all();
    // Covers all the refusals above at once: not one of them may have reached the engine, although
    // it would have accepted statistics.
    EXPECT_TRUE(engine_->log().requests(VYSP_OP_TYPE_REQUEST_SEND_STATISTICS).empty());
}

TEST_F(ResearchEngineLink, StatisticsFromInsideACallbackAreRefused) {
    FakeEngineConfig config;
    config.accepts_statistics = true;
    ASSERT_NO_FATAL_FAILURE(start_engine(config));
    ASSERT_NO_FATAL_FAILURE(create_linked_device());
    // Carries the device into the callback and the result out. The result starts as success, so
    // the final expectation also fails if the receiver was never called.
    struct Inside {
        irvos_device_t* device;
        irvos_error_t result = IRVOS_ERROR_NO_ERROR;
    } inside{device_};
    // Without captures the lambda converts to the plain function pointer the call takes, so its
    // state travels through the user pointer.
    const auto receiver = [](const char*, void* self) {
        auto* in = static_cast<Inside*>(self);
        in->result = irvos_send_statistics(in->device, "k", "v");
    };
    ASSERT_EQ(irvos_enumerate_face_types(device_, receiver, &inside), IRVOS_ERROR_NO_ERROR);
    EXPECT_EQ(inside.result, IRVOS_ERROR_CALLBACK_IN_PROGRESS);
}

}  // namespace
}  // namespace irvos::testing
