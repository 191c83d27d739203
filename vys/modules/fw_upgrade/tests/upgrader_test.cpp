// The USB upgrader against hand-written service bytes: SCP answers cut across reads or behind a
// late answer, failure statuses and silence, and status records joined or cut by the stream,
// dfuERROR, an early end and a status wait that runs out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/tests/fake_usb_service.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace irvos::fwupgrade::testing {
namespace {

constexpr const char* kUrl = "irvos-itp://IRVOS-FAKE";

class UpgraderTest : public ::testing::Test {
protected:
    using Handler = std::function<void(int fd)>;

    // A fake service whose SCP and image push connections run these handlers (a missing one
    // keeps its connection open until the client closes it), and a context on it.
    void start(Handler scp, Handler push = {}) {
        stop();
        fake_ = std::make_unique<FakeUsbService>(run_dir_.path() / "IRVOS-FAKE", [scp, push](int fd, uint8_t type) {
            const Handler& handler = type == 6 ? scp : push;
            if (handler) {
                handler(fd);
            } else {
                wait_closed(fd);
            }
        });
        ASSERT_TRUE(fake_->listening());
        ASSERT_EQ(irvos_fwupgrade_context_create(&context_, kUrl, nullptr, &log_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    }

    void stop() {
        if (context_ != nullptr) {
            EXPECT_EQ(irvos_fwupgrade_context_destroy(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
            context_ = nullptr;
        }
        fake_.reset();
    }

    void TearDown() override { stop(); }

    // Upgrades with a package around `image`; the states the receiver heard go to `states`.
    irvos_fwupgrade_error_t upgrade(const std::vector<uint8_t>& image, std::vector<int>* states) {
        PackageBytes package;
        package.metadata("MRV4", "MRV4-PT", "2.4.0").image(image);
        const fwupgrade_custom_state_receiver_t receiver{
            states, [](irvos_fwupgrade_state_t state, int32_t progress, void* user) {
                EXPECT_EQ(progress, -1);
                static_cast<std::vector<int>*>(user)->push_back(state);
            }};
        return irvos_fwupgrade_upgrade_firmware(context_, package.bytes().data(), package.bytes().size(), &receiver);
    }

    bool logged(const std::string& text) const {
        for (const std::string& line : lines_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    irvos::testing::TempRunDir run_dir_;
    std::vector<std::string> lines_;
    const irvos_fwupgrade_custom_log_t log_{&lines_, [](void* lines, const char* text) {
                                               static_cast<std::vector<std::string>*>(lines)->push_back(text);
                                           }};
    std::unique_ptr<FakeUsbService> fake_;
    irvos_fwupgrade_context_t* context_ = nullptr;
};

TEST_F(UpgraderTest, AnAnswerCutAcrossReadsIsCollectedAndALateAnswerPassedOver) {
    std::vector<uint8_t> request;
    start([&](int fd) {
        request = read_bytes(fd, 24);
        std::vector<uint8_t> late = words({1, 1, 1, 4, 0, 4});  // a metadata answer nobody waits for
        late.insert(late.end(), {'a', '=', 'b', '\n'});
        write_and_wait_taken(fd, late);
        const std::vector<uint8_t> answer = words({1, 1, 0, 2, 0, 8, 1, 0});
        for (auto [from, to] : {std::pair{0, 10}, std::pair{10, 26}, std::pair{26, 32}}) {
            write_and_wait_taken(fd, std::span(answer).subspan(from, to - from));
        }
        wait_closed(fd);
    });
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_OTHER;
    ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_UPGRADE_MODE);
    stop();  // the handler has ended
    EXPECT_EQ(request, words({1, 0, 0, 2, 0, 0}));
}

// A failure status, and an answer that announces more than an answer can hold, fail the
// request with 7, logged once where it was found.
TEST_F(UpgraderTest, AFailedOrOversizedAnswerFailsTheRequest) {
    start([](int fd) {
        (void)read_bytes(fd, 24);
        write_bytes(fd, words({1, 1, 1, 4, static_cast<uint32_t>(-2), 0}));
        (void)read_bytes(fd, 24);
        write_bytes(fd, words({1, 1, 1, 4, 0, 100000}));
        wait_closed(fd);
    });
    irvos_fwupgrade_metadata_t metadata{};
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind("upgrader_g6.cpp(", 0), 0u) << lines_[0];
    EXPECT_NE(lines_[0].find("): error \"IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE\" (00000007) in function "
                             "\"await_scp_answer\""),
              std::string::npos)
        << lines_[0];
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE);
}

TEST_F(UpgraderTest, AnUnansweredRequestGivesUpAfterThreeSeconds) {
    start({});
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_NORMAL;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_NORMAL);  // left as it was
    EXPECT_TRUE(logged("error \"IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE\" (0000000a)"));
}

// 10-byte status records as DFU GETSTATUS answers: byte 4 is bState.
std::vector<uint8_t> records(std::initializer_list<uint8_t> states) {
    std::vector<uint8_t> bytes;
    for (uint8_t state : states) {
        bytes.insert(bytes.end(), {0, 1, 0, 0, state, 0, 0, 0, 0, 0});
    }
    return bytes;
}

struct PushCase {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;  // written one after another, each read on its own
    bool keep_open;                            // false: the service closes after the pieces
    std::vector<int> states;
    irvos_fwupgrade_error_t result;
};

std::vector<PushCase> push_cases() {
    const std::vector<uint8_t> busy_then_manifest = records({4, 7});
    return {
        {"records_joined_in_one_write", {records({3, 3, 4, 4, 7})}, false, {2, 3, 4, 5}, IRVOS_FWUPGRADE_ERROR_NO_ERROR},
        {"records_cut_across_writes",
         {{busy_then_manifest.begin(), busy_then_manifest.begin() + 3},
          {busy_then_manifest.begin() + 3, busy_then_manifest.begin() + 15},
          {busy_then_manifest.begin() + 15, busy_then_manifest.end()}},
         false,
         {2, 4, 5},
         IRVOS_FWUPGRADE_ERROR_NO_ERROR},
        {"dfu_error_while_the_connection_stays", {records({3, 10})}, true, {2, 3, 6}, IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED},
        {"end_without_manifest", {records({3, 4})}, false, {2, 3, 4}, IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED},
        {"silence", {records({5})}, true, {2}, IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE},
    };
}

TEST_F(UpgraderTest, StatusRecordsDecideTheUpgradesEnd) {
    setenv("IRVOS_FWUPGRADE_STATUS_WAIT_MS", "2000", 1);
    const std::vector<uint8_t> image = image_of(100'000);
    for (const PushCase& c : push_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pushed;
        start({}, [&](int fd) {
            pushed = read_to_end(fd);
            for (const std::vector<uint8_t>& piece : c.pieces) {
                write_and_wait_taken(fd, piece);
            }
            if (c.keep_open) {
                wait_closed(fd);
            }
        });
        std::vector<int> states;
        EXPECT_EQ(upgrade(image, &states), c.result);
        EXPECT_EQ(states, c.states);
        stop();  // the handler has ended
        EXPECT_EQ(pushed, image);
    }
    unsetenv("IRVOS_FWUPGRADE_STATUS_WAIT_MS");
}

}  // namespace
}  // namespace irvos::fwupgrade::testing
