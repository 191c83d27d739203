// The network upgrader against a hand-written iup peer on TCP 4459 of a loopback address of
// the test's own: a connection the tracker ended, or that broke, timed out, was refused or got
// what is no message during an upgrade, or that could not be opened at all, is made anew by the
// next call; a tracker that keeps reporting (the same state, or progress that never ends, or
// reports instead of an answer) runs into the upgrade's bounds instead of holding the caller; a
// state query waits seconds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/iup_codec.h"
#include "vys/modules/fw_upgrade/tests/fake_usb_service.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace irvos::fwupgrade::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes state_report(uint32_t device_state, uint32_t progress) {
    Bytes bytes(28);
    bytes.resize(iup_state_response(bytes.data(), bytes.size(), device_state, progress, 0));
    return bytes;
}

Bytes upload_response() {
    Bytes bytes(IUP_HEADER_SIZE);
    bytes.resize(iup_upload_response(bytes.data(), bytes.size(), 0));
    return bytes;
}

Bytes metadata_response() {
    Bytes bytes(404);
    bytes.resize(iup_metadata_response(bytes.data(), bytes.size(), "MRV4", "MRV4-PT", "2.3.0", 0));
    return bytes;
}

// Reads one command (and, after an upload command, its image); its type, or -1 when the
// connection ended.
int read_command(int fd) {
    const Bytes command = read_bytes(fd, IUP_HEADER_SIZE);
    iup_command_t parsed{};
    if (command.size() != IUP_HEADER_SIZE || iup_parse_command(command.data(), command.size(), &parsed) != 0) {
        return -1;
    }
    if (parsed.type == IUP_COMMAND_UPLOAD) {
        (void)read_bytes(fd, parsed.argument);
    }
    return static_cast<int>(parsed.type);
}

class NetworkPeerTest : public ::testing::Test {
protected:
    using Handler = std::function<void(int fd, int connection)>;

    void start(Handler handler) {
        tracker_ = std::make_unique<FakeNetworkTracker>(address_, [this, handler](int fd, uint8_t) {
            handler(fd, ++connections_);
        });
        ASSERT_TRUE(tracker_->listening());
        const std::string url = "iet-tcp://" + address_;
        ASSERT_EQ(irvos_fwupgrade_context_create(&context_, url.c_str(), nullptr, &log_),
                  IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    }

    void TearDown() override {
        if (context_ != nullptr) {
            EXPECT_EQ(irvos_fwupgrade_context_destroy(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        }
        tracker_.reset();
        unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
        unsetenv("IRVOS_FWUPGRADE_OVERALL_WAIT_MS");
    }

    irvos_fwupgrade_error_t upgrade() {
        PackageBytes package;
        package.metadata("MRV4", "MRV4-PT", "2.4.0").image(image_of(1000));
        return irvos_fwupgrade_upgrade_firmware(context_, package.bytes().data(), package.bytes().size(), nullptr);
    }

    bool logged(const std::string& text) const {
        for (const std::string& line : lines_) {
            if (line.rfind("upgrader_ixng.cpp(", 0) == 0 && line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    const std::string address_ = private_loopback();
    std::atomic<int> connections_{0};
    std::vector<std::string> lines_;
    const irvos_fwupgrade_custom_log_t log_{&lines_, [](void* lines, const char* text) {
                                               static_cast<std::vector<std::string>*>(lines)->push_back(text);
                                           }};
    std::unique_ptr<FakeNetworkTracker> tracker_;
    irvos_fwupgrade_context_t* context_ = nullptr;
};

// The tracker ends the connection after one answer: the call that finds it so fails with 4,
// and the next one connects again instead of failing at once for ever.
TEST_F(NetworkPeerTest, AConnectionTheTrackerEndedIsOpenedAgainByTheNextCall) {
    start([](int fd, int connection) {
        while (read_command(fd) == IUP_COMMAND_METADATA) {
            write_bytes(fd, metadata_response());
            if (connection == 1) {
                return;  // the tracker restarts
            }
        }
    });
    irvos_fwupgrade_metadata_t metadata{};
    ASSERT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    metadata = {};
    ASSERT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_STREQ(metadata.platform_type, "MRV4-PT");
    EXPECT_EQ(connections_.load(), 2);
}

// Answers state and metadata commands until the client ends the connection.
void answer_queries(int fd) {
    for (;;) {
        const int type = read_command(fd);
        if (type == IUP_COMMAND_STATE) {
            write_bytes(fd, state_report(0, 0));
        } else if (type == IUP_COMMAND_METADATA) {
            write_bytes(fd, metadata_response());
        } else {
            return;
        }
    }
}

// What a tracker that takes the upload does with the upgrade command.
enum class UpgradeAnswer { kSilence, kClose, kRefusal, kGarble };

// The tracker takes the upload, then goes silent on the upgrade command, ends the connection,
// refuses the command (operation failed) or answers what is no message: the upgrade fails (10,
// 4, 8 or 1), and the next query connects again instead of answering 5 for ever, as it does
// only after an upgrade the tracker took.
TEST_F(NetworkPeerTest, AFailedUpgradeIsFollowedByANewConnection) {
    struct Case {
        const char* name;
        UpgradeAnswer answer;
        irvos_fwupgrade_error_t result;
    };
    const Case cases[] = {{"silent", UpgradeAnswer::kSilence, IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE},
                          {"closed", UpgradeAnswer::kClose, IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED},
                          {"refused", UpgradeAnswer::kRefusal, IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED},
                          {"garbled", UpgradeAnswer::kGarble, IRVOS_FWUPGRADE_ERROR_INTERNAL}};
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "500", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connections_ = 0;
        start([&](int fd, int connection) {
            if (connection > 1) {
                answer_queries(fd);
                return;
            }
            if (read_command(fd) != IUP_COMMAND_UPLOAD) {
                return;
            }
            write_bytes(fd, upload_response());
            if (read_command(fd) != IUP_COMMAND_UPGRADE || c.answer == UpgradeAnswer::kClose) {
                return;
            }
            if (c.answer == UpgradeAnswer::kRefusal) {
                Bytes refusal(IUP_HEADER_SIZE);
                refusal.resize(iup_upgrade_response(refusal.data(), refusal.size(), IUP_RESULT_OPERATION_FAILED));
                write_bytes(fd, refusal);
            } else if (c.answer == UpgradeAnswer::kGarble) {
                write_bytes(fd, words({7, 1, 3, 0, 0}));
            }
            (void)read_to_end(fd);  // until the client closes the connection
        });
        EXPECT_EQ(upgrade(), c.result);
        irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
        EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_NORMAL);
        irvos_fwupgrade_metadata_t metadata{};
        EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_STREQ(metadata.platform_type, "MRV4-PT");
        EXPECT_EQ(connections_.load(), 2);
        EXPECT_EQ(irvos_fwupgrade_context_destroy(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        context_ = nullptr;
        tracker_.reset();
    }
}

// A context made while the tracker was unreachable: the next call tries to connect again, and
// reaches the tracker once it is there.
TEST_F(NetworkPeerTest, AContextWhoseFirstConnectionFailedConnectsOnTheNextCall) {
    const std::string url = "iet-tcp://" + address_;
    ASSERT_EQ(irvos_fwupgrade_context_create(&context_, url.c_str(), nullptr, &log_),
              IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
    EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    tracker_ = std::make_unique<FakeNetworkTracker>(address_, [this](int fd, uint8_t) {
        ++connections_;
        answer_queries(fd);
    });
    ASSERT_TRUE(tracker_->listening());
    ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_NORMAL);
    EXPECT_EQ(connections_.load(), 1);
}

// A state query is asked after a failure, when the caller wants an answer in seconds: a silent
// tracker fails it with 10 long before the progress wait has passed.
TEST_F(NetworkPeerTest, AStateQueryToASilentTrackerEndsWithinSeconds) {
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "120000", 1);
    start([](int fd, int) { (void)read_to_end(fd); });
    const auto began = std::chrono::steady_clock::now();
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
    EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_FAILED);
}

// Reports after the upload command: always the same (no progress), or progress that rises
// for ever (no end). Each ends the upgrade with 10 at its bound, logged.
TEST_F(NetworkPeerTest, AnUpgradeWithoutProgressOrWithoutEndTimesOut) {
    struct Case {
        const char* name;
        const char* progress_wait_ms;
        const char* overall_wait_ms;
        uint32_t progress_step;  // 0: the same report again and again
    };
    const Case cases[] = {{"same_report", "500", "600000", 0}, {"endless_progress", "600000", "1500", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", c.progress_wait_ms, 1);
        setenv("IRVOS_FWUPGRADE_OVERALL_WAIT_MS", c.overall_wait_ms, 1);
        lines_.clear();
        start([&](int fd, int) {
            if (read_command(fd) == IUP_COMMAND_UPLOAD) {
                keep_writing(fd, [&](int round) { return state_report(1, 10 + c.progress_step * round); },
                             std::chrono::milliseconds(20));
            }
        });
        EXPECT_EQ(upgrade(), IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
        EXPECT_TRUE(logged("error \"IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE\" (0000000a) in function "
                           "\"await_response\""));
        EXPECT_EQ(irvos_fwupgrade_context_destroy(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        context_ = nullptr;
        tracker_.reset();
    }
}

// A query waits for its own answer: reports that keep arriving instead do not keep it waiting.
TEST_F(NetworkPeerTest, ReportsInsteadOfAnAnswerDoNotHoldAQuery) {
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "500", 1);
    start([](int fd, int) {
        if (read_command(fd) == IUP_COMMAND_METADATA) {
            keep_writing(fd, [](int round) { return state_report(1, static_cast<uint32_t>(round)); },
                         std::chrono::milliseconds(20));
        }
    });
    irvos_fwupgrade_metadata_t metadata{};
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata),
              IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
    EXPECT_TRUE(logged("error \"IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE\" (0000000a) in function "
                       "\"await_response\""));
}

}  // namespace
}  // namespace irvos::fwupgrade::testing
