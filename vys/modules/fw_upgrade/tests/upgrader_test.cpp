// The USB upgrader against hand-written service bytes: SCP answers cut across reads or behind a
// late answer, failure statuses, silence, every state value, a connection the service ended;
// status records joined or cut by the stream, every bState, dfuERROR, an early end, the image
// pushed in slices, and a tracker that stays busy or never ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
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
        serve(std::move(scp), std::move(push));
        ASSERT_EQ(irvos_fwupgrade_context_create(&context_, kUrl, nullptr, &log_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    }

    // The fake service alone.
    void serve(Handler scp, Handler push = {}) {
        fake_ = std::make_unique<FakeUsbService>(run_dir_.path() / "IRVOS-FAKE", [scp, push](int fd, uint8_t type) {
            const Handler& handler = type == 6 ? scp : push;
            if (handler) {
                handler(fd);
            } else {
                wait_closed(fd);
            }
        });
        ASSERT_TRUE(fake_->listening());
    }

    void stop() {
        if (context_ != nullptr) {
            EXPECT_EQ(irvos_fwupgrade_context_destroy(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
            context_ = nullptr;
        }
        fake_.reset();
    }

    void TearDown() override { stop(); }

    // What the receiver heard: the states (progress -1) and, apart, the percentages of the
    // image pushed (state 2 with a progress value).
    struct Heard {
        std::vector<int> states;
        std::vector<int32_t> pushed;
    };

    // Upgrades with a package around `image`; the states the receiver heard go to `states`.
    irvos_fwupgrade_error_t upgrade(const std::vector<uint8_t>& image, std::vector<int>* states,
                                    std::vector<int32_t>* pushed = nullptr) {
        PackageBytes package;
        package.metadata("MRV4", "MRV4-PT", "2.4.0").image(image);
        Heard heard;
        const fwupgrade_custom_state_receiver_t receiver{
            &heard, [](irvos_fwupgrade_state_t state, int32_t progress, void* user) {
                auto* heard = static_cast<Heard*>(user);
                if (progress >= 0) {
                    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED);
                    heard->pushed.push_back(progress);
                } else {
                    EXPECT_EQ(progress, -1);
                    heard->states.push_back(state);
                }
            }};
        const irvos_fwupgrade_error_t result =
            irvos_fwupgrade_upgrade_firmware(context_, package.bytes().data(), package.bytes().size(), &receiver);
        *states = heard.states;
        if (pushed != nullptr) {
            *pushed = heard.pushed;
        }
        return result;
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

// The first word of the service's state answer, for every value: 1 upgrade mode, 2 a download
// under way, 3 finished, 4 normal; anything else "other".
TEST_F(UpgraderTest, EachScpStateMapsAsTheTableSays) {
    const std::pair<uint32_t, irvos_fwupgrade_state_t> cases[] = {
        {0, IRVOS_FWUPGRADE_STATE_OTHER},        {1, IRVOS_FWUPGRADE_STATE_UPGRADE_MODE},
        {2, IRVOS_FWUPGRADE_STATE_TRANSFERRING}, {3, IRVOS_FWUPGRADE_STATE_FINISHED},
        {4, IRVOS_FWUPGRADE_STATE_NORMAL},       {5, IRVOS_FWUPGRADE_STATE_OTHER},
        {6, IRVOS_FWUPGRADE_STATE_OTHER},
    };
    start([&](int fd) {
        for (const auto& [value, state] : cases) {
            (void)read_bytes(fd, 24);
            write_bytes(fd, words({1, 1, 0, 2, 0, 8, value, 0}));
        }
        wait_closed(fd);
    });
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
        ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_EQ(state, expected);
    }
}

// An SCP connection that the service ended (its instance went away, or the stash it waited
// in expired) fails the call that finds it so, and the next call connects anew.
TEST_F(UpgraderTest, AnScpConnectionTheServiceEndedIsOpenedAgain) {
    std::atomic<int> connection{0};
    start([&](int fd) {
        const int number = ++connection;
        (void)read_bytes(fd, 24);
        write_bytes(fd, words({1, 1, 0, 2, 0, 8, number == 1 ? 4u : 1u, 0}));
        if (number > 1) {
            wait_closed(fd);
        }
    });
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_OTHER;
    ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_NORMAL);
    EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_UPGRADE_MODE);
    EXPECT_EQ(connection.load(), 2);
}

// A context made while the tracker's socket was absent: the next call tries to connect again,
// and reaches the service once it serves the tracker.
TEST_F(UpgraderTest, AContextMadeBeforeTheServiceServedConnectsOnTheNextCall) {
    ASSERT_EQ(irvos_fwupgrade_context_create(&context_, kUrl, nullptr, &log_), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_OTHER;
    EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    serve([](int fd) {
        (void)read_bytes(fd, 24);
        write_bytes(fd, words({1, 1, 0, 2, 0, 8, 4, 0}));
        wait_closed(fd);
    });
    ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_NORMAL);
    EXPECT_EQ(fake_->connections(), 1);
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
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "2000", 1);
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
    unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
}

// Refusals that write nothing have results of their own: an image shorter than its 24-byte
// header is no package for this tracker (5, and no push at all); a push that the service
// refuses with its busy record, because another one is under way, gives 7, as the service's
// other answers "not available now" do. Neither looks like a connection that broke.
TEST_F(UpgraderTest, RefusalsThatWriteNothingHaveResultsOfTheirOwn) {
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "2000", 1);
    const std::vector<uint8_t> busy = {0x0E, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        irvos_fwupgrade_error_t result;
        std::vector<int> states;
        int connections;
        const char* logged;
    };
    const Case cases[] = {
        {"image_under_24_bytes", std::vector<uint8_t>(23, 0xAB), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER, {}, 1,
         "error \"IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER\" (00000005) in function \"upgrade_firmware\""},
        {"busy", image_of(1000), IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE, {2}, 2,
         "error \"IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE\" (00000007) in function \"await_firmware_status\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        start({}, [&](int fd) {
            (void)read_to_end(fd);
            write_and_wait_taken(fd, busy);
        });
        std::vector<int> states;
        EXPECT_EQ(upgrade(c.image, &states), c.result);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(fake_->connections(), c.connections);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_NE(lines_[0].find(c.logged), std::string::npos) << lines_[0];
        stop();
    }
    unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
}

// The service sends its busy record as soon as the push connects, and the connection may end
// while the image is still going out (the tracker's instance goes when the push under way
// ends): the upgrade still ends with the busy result, 7, not as a connection that broke.
TEST_F(UpgraderTest, ABusyRecordBeforeTheImageIsOutEndsThePushWith7) {
    const std::vector<uint8_t> busy = {0x0E, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    start({}, [&](int fd) { write_bytes(fd, busy); });  // then the connection closes, image unread
    std::vector<int> states;
    EXPECT_EQ(upgrade(image_of(8'000'000), &states), IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE);
    EXPECT_EQ(states, (std::vector<int>{2}));
    EXPECT_TRUE(logged("error \"IRVOS_FWUPGRADE_ERROR_PARSE_RESPONSE\" (00000007) in function \"push_image\""));
}

// One record of each bState, then the end of the connection: only dfuMANIFEST finishes the
// upgrade and only dfuERROR fails it; every other state leaves it waiting, so the end of the
// stream after it is a broken connection (4).
TEST_F(UpgraderTest, EachDfuStateMapsAsTheTableSays) {
    struct Case {
        uint8_t b_state;
        std::vector<int> states;
        irvos_fwupgrade_error_t result;
    };
    const irvos_fwupgrade_error_t kBroken = IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED;
    const Case cases[] = {
        {0, {2}, kBroken},     {1, {2}, kBroken},    {2, {2}, kBroken},    {3, {2, 3}, kBroken},
        {4, {2, 4}, kBroken},  {5, {2}, kBroken},    {6, {2}, kBroken},    {7, {2, 5}, IRVOS_FWUPGRADE_ERROR_NO_ERROR},
        {8, {2}, kBroken},     {9, {2}, kBroken},    {10, {2, 6}, IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED},
        {11, {2}, kBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.b_state));
        start({}, [&](int fd) {
            (void)read_to_end(fd);
            write_and_wait_taken(fd, records({c.b_state}));
        });
        std::vector<int> states;
        EXPECT_EQ(upgrade(image_of(100), &states), c.result);
        EXPECT_EQ(states, c.states);
        stop();
    }
}

// The image goes out in slices: the receiver hears the percentage pushed, rising to 100, after
// "upload started" and before the tracker's first state.
TEST_F(UpgraderTest, TheReceiverHearsHowMuchOfTheImageWasPushed) {
    const std::vector<uint8_t> image = image_of(300'000);
    std::vector<uint8_t> pushed_bytes;
    start({}, [&](int fd) {
        pushed_bytes = read_to_end(fd);
        write_and_wait_taken(fd, records({3, 7}));
    });
    std::vector<int> states;
    std::vector<int32_t> pushed;
    ASSERT_EQ(upgrade(image, &states, &pushed), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(states, (std::vector<int>{2, 3, 5}));
    ASSERT_GE(pushed.size(), 2u);
    EXPECT_TRUE(std::is_sorted(pushed.begin(), pushed.end(), std::less_equal<>()));
    EXPECT_GT(pushed.front(), 0);
    EXPECT_EQ(pushed.back(), 100);
    stop();
    EXPECT_EQ(pushed_bytes, image);
}

// A tracker that keeps reporting the same state never makes progress, and one that keeps
// changing state never finishes: each runs into its bound and the upgrade ends with 10, logged,
// instead of holding the caller for as long as the tracker talks.
TEST_F(UpgraderTest, AnUpgradeWithoutProgressOrWithoutEndTimesOut) {
    struct Case {
        const char* name;
        const char* progress_wait_ms;
        const char* overall_wait_ms;
        std::function<uint8_t(int round)> b_state;
    };
    const Case cases[] = {
        {"busy_forever", "500", "600000", [](int) -> uint8_t { return 4; }},
        {"changing_forever", "600000", "1500", [](int round) -> uint8_t { return round % 2 == 0 ? 3 : 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", c.progress_wait_ms, 1);
        setenv("IRVOS_FWUPGRADE_OVERALL_WAIT_MS", c.overall_wait_ms, 1);
        lines_.clear();
        start({}, [&](int fd) {
            (void)read_to_end(fd);
            keep_writing(fd, [&](int round) { return records({c.b_state(round)}); }, std::chrono::milliseconds(20));
        });
        std::vector<int> states;
        EXPECT_EQ(upgrade(image_of(100), &states), IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states[1], c.b_state(0));  // bStates 3 and 4 map to the library's 3 and 4
        EXPECT_TRUE(logged("error \"IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE\" (0000000a) in function "
                           "\"await_firmware_status\""));
        stop();
    }
    unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
    unsetenv("IRVOS_FWUPGRADE_OVERALL_WAIT_MS");
}

}  // namespace
}  // namespace irvos::fwupgrade::testing
