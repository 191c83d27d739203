// The library against a network tracker: the tracker emulator's iup side on TCP 4459 of a
// loopback address of the test's own. Queries, a whole upgrade with its state reports, reports
// joined to a response or cut into single bytes, a second upgrade, a refused upgrade, a silent
// tracker and a connection that breaks; and the irvos-fwupgrade tool as a program (its progress
// line, what it says while a tracker is silent, and what it asks after a failed upgrade).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "modules/discovery/tests/run_dir.h"
#include "testing/tracker_emulator/tracker_emulator.h"
#include "usb/daemon/tests/child_process.h"
#include "vys/modules/fw_upgrade/irvos_fwupgrade.h"
#include "vys/modules/fw_upgrade/iup_codec.h"
#include "vys/modules/fw_upgrade/tests/fake_usb_service.h"
#include "vys/modules/fw_upgrade/tests/package_bytes.h"

namespace irvos::fwupgrade::testing {
namespace {

using irvos::testing::IupSeen;
using irvos::testing::IupUploadScript;
using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;
using irvos::testing::WriteMode;
using irvos::usbd::testing::ChildProcess;
using std::chrono::milliseconds;

constexpr milliseconds kPatience{20'000};  // generous: CI machines are loaded

using Bytes = std::vector<uint8_t>;

struct Heard {
    int state;
    int32_t progress;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << "{" << heard.state << ", " << heard.progress << "}";
}

class NetworkUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Far longer than any answer takes, and short enough that a lost response fails the test
        // rather than hanging it.
        setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "20000", 1);
        TrackerEmulatorConfig config;
        config.unix_socket = false;
        config.tcp_address = private_loopback();
        config.generation = "MRV4";
        config.firmware_version = "2.3.0";
        emulator_ = std::make_unique<TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
        emulator_->iup().set_platform_type("MRV4-PT");
        emulator_->iup().set_firmware_after_upgrade("2.4.0");
        url_ = emulator_->tcp_url();
    }

    void TearDown() override {
        if (context_ != nullptr) {
            EXPECT_EQ(irvos_fwupgrade_context_destroy(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        }
        emulator_.reset();
        unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
    }

    void connect() {
        ASSERT_EQ(irvos_fwupgrade_context_create(&context_, url_.c_str(), nullptr, &log_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    }

    static Bytes package_with(const Bytes& image) {
        PackageBytes package;
        package.metadata("MRV4", "MRV4-PT", "2.4.0").image(image);
        return package.bytes();
    }

    irvos_fwupgrade_error_t upgrade(const Bytes& image, std::vector<Heard>* heard) {
        const Bytes package = package_with(image);
        const fwupgrade_custom_state_receiver_t receiver{
            heard, [](irvos_fwupgrade_state_t state, int32_t progress, void* user) {
                static_cast<std::vector<Heard>*>(user)->push_back({state, progress});
            }};
        return irvos_fwupgrade_upgrade_firmware(context_, package.data(), package.size(), &receiver);
    }

    std::string firmware_version() {
        irvos_fwupgrade_metadata_t metadata{};
        EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        return metadata.firmware_version;
    }

    bool logged(const std::string& text) const {
        for (const std::string& line : lines_) {
            if (line.rfind("upgrader_ixng.cpp(", 0) == 0 && line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<TrackerEmulator> emulator_;
    std::string url_;
    std::vector<std::string> lines_;
    const irvos_fwupgrade_custom_log_t log_{&lines_, [](void* lines, const char* text) {
                                               static_cast<std::vector<std::string>*>(lines)->push_back(text);
                                           }};
    irvos_fwupgrade_context_t* context_ = nullptr;
};

TEST_F(NetworkUpgradeTest, QueriesAskTheTrackerWithTheirCommands) {
    connect();
    irvos_fwupgrade_metadata_t metadata{};
    ASSERT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_STREQ(metadata.generation, "MRV4");
    EXPECT_STREQ(metadata.platform_type, "MRV4-PT");
    EXPECT_STREQ(metadata.firmware_version, "2.3.0");
    int32_t version = 0;
    ASSERT_EQ(irvos_fwupgrade_get_protocol_version(context_, &version), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(irvos_fwupgrade_factory_reset(context_), IRVOS_FWUPGRADE_ERROR_NO_ERROR);

    const IupSeen seen = emulator_->iup().seen();
    ASSERT_EQ(seen.commands.size(), 3u);
    EXPECT_EQ(seen.commands[0].bytes, words({1, 0, 5, 0, 0}));
    EXPECT_EQ(seen.commands[1].bytes, words({1, 0, 0, 0, 0}));
    EXPECT_EQ(seen.commands[2].bytes, words({1, 0, 4, 0, 0}));
    EXPECT_EQ(seen.connections_accepted, 1u);
}

// The tracker's device state as get_state reports it: device states above 3 go out as system
// state 3 (finished).
TEST_F(NetworkUpgradeTest, TheStateIsTheTrackersSystemState) {
    connect();
    const std::pair<uint32_t, irvos_fwupgrade_state_t> cases[] = {
        {0, IRVOS_FWUPGRADE_STATE_NORMAL},          {1, IRVOS_FWUPGRADE_STATE_TRANSFERRING},
        {2, IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED},  {3, IRVOS_FWUPGRADE_STATE_FINISHED},
        {4, IRVOS_FWUPGRADE_STATE_FINISHED},
    };
    for (const auto& [device_state, expected] : cases) {
        SCOPED_TRACE(device_state);
        emulator_->iup().set_device_state(device_state, 12);
        irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
        ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_EQ(state, expected);
    }
    EXPECT_EQ(emulator_->iup().seen().commands.back().bytes, words({1, 0, 1, 0, 0}));
}

// The image arrives whole behind its command; state reports during the upload reach the
// receiver with their progress; the tracker then reports the package's version.
TEST_F(NetworkUpgradeTest, AnUpgradeUploadsTheImageAndTheTrackerReportsTheNewVersion) {
    emulator_->iup().set_upload_script({{{2, 0}, {1, 50}, {1, 100}}, {}, {}});
    connect();
    const Bytes image = image_of(200'000);
    std::vector<Heard> heard;
    ASSERT_EQ(upgrade(image, &heard), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(heard, (std::vector<Heard>{{IRVOS_FWUPGRADE_STATE_UPLOAD_STARTED, 0},
                                         {IRVOS_FWUPGRADE_STATE_TRANSFERRING, 50},
                                         {IRVOS_FWUPGRADE_STATE_TRANSFERRING, 100}}));
    const IupSeen seen = emulator_->iup().seen();
    EXPECT_EQ(seen.uploaded_image, image);
    EXPECT_EQ(seen.upgrades, 1u);
    ASSERT_EQ(seen.commands.size(), 2u);
    EXPECT_EQ(seen.commands[0].bytes, words({1, 0, 2, 0, static_cast<uint32_t>(image.size())}));
    EXPECT_EQ(seen.commands[1].bytes, words({1, 0, 3, 0, 0}));
    // The library closes its connection: the tracker restarts.
    EXPECT_TRUE(emulator_->iup().wait_until([](const IupSeen& s) { return s.connections_open == 0; }, kPatience));

    irvos_fwupgrade_context_t* fresh = nullptr;
    ASSERT_EQ(irvos_fwupgrade_context_create(&fresh, url_.c_str(), nullptr, nullptr), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    irvos_fwupgrade_metadata_t metadata{};
    EXPECT_EQ(irvos_fwupgrade_get_eye_tracker_metadata(fresh, &metadata), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_STREQ(metadata.firmware_version, "2.4.0");
    EXPECT_EQ(irvos_fwupgrade_context_destroy(fresh), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
}

// State reports written in one piece with the upload response, before or after it, are all
// heard, in order: one before it ends the upload wait only after it was reported; one after it
// is kept for the upgrade wait rather than dropped with the rest of the read.
TEST_F(NetworkUpgradeTest, ReportsJoinedToTheUploadResponseAreHeard) {
    struct Case {
        const char* name;
        IupUploadScript script;
    };
    const Case cases[] = {
        {"before", {{}, {{1, 100}}, {}}},
        {"after", {{}, {}, {{3, 100}}}},
        {"both", {{}, {{1, 100}}, {{3, 100}}}},
    };
    const Bytes image = image_of(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_->iup().set_upload_script(c.script);
        std::vector<Heard> expected;
        for (const auto& report : c.script.before_response) {
            expected.push_back({IRVOS_FWUPGRADE_STATE_TRANSFERRING, static_cast<int32_t>(report.progress)});
        }
        for (const auto& report : c.script.after_response) {
            expected.push_back({IRVOS_FWUPGRADE_STATE_FINISHED, static_cast<int32_t>(report.progress)});
        }
        irvos_fwupgrade_context_t* context = nullptr;
        ASSERT_EQ(irvos_fwupgrade_context_create(&context, url_.c_str(), nullptr, nullptr),
                  IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        context_ = context;
        std::vector<Heard> heard;
        EXPECT_EQ(upgrade(image, &heard), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        EXPECT_EQ(heard, expected);
        EXPECT_EQ(irvos_fwupgrade_context_destroy(context), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
        context_ = nullptr;
    }
}

// Every answer written one byte per write: the library keeps the pieces until a response is
// whole.
TEST_F(NetworkUpgradeTest, ResponsesCutIntoSingleBytesAreRead) {
    emulator_->iup().set_write_mode(WriteMode::kByteAtATime);
    emulator_->iup().set_upload_script({{{1, 40}}, {{1, 100}}, {{3, 100}}});
    connect();
    EXPECT_EQ(firmware_version(), "2.3.0");
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
    ASSERT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_NORMAL);
    std::vector<Heard> heard;
    ASSERT_EQ(upgrade(image_of(5000), &heard), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    EXPECT_EQ(heard, (std::vector<Heard>{{IRVOS_FWUPGRADE_STATE_TRANSFERRING, 40},
                                         {IRVOS_FWUPGRADE_STATE_TRANSFERRING, 100},
                                         {IRVOS_FWUPGRADE_STATE_FINISHED, 100}}));
    EXPECT_EQ(emulator_->iup().seen().upgrades, 1u);
}

// An upgrade closes the connection; queries then answer 5 and the next upgrade connects again.
TEST_F(NetworkUpgradeTest, ASecondUpgradeReconnects) {
    connect();
    std::vector<Heard> heard;
    ASSERT_EQ(upgrade(image_of(1000), &heard), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
    EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_FAILED);

    emulator_->iup().set_firmware_after_upgrade("2.5.0");
    ASSERT_EQ(upgrade(image_of(2000), &heard), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
    const IupSeen seen = emulator_->iup().seen();
    EXPECT_EQ(seen.connections_accepted, 2u);
    EXPECT_EQ(seen.upgrades, 2u);
    EXPECT_EQ(seen.uploaded_image, image_of(2000));
    EXPECT_EQ(emulator_->iup().firmware_version(), "2.5.0");
}

// A tracker that refuses the upgrade: its status becomes the library's error, logged once,
// the firmware stays, and the next upgrade connects anew.
TEST_F(NetworkUpgradeTest, ARefusedUpgradeAnswersItsErrorCode) {
    struct Case {
        uint32_t status;
        irvos_fwupgrade_error_t error;
        const char* logged;
    };
    const Case cases[] = {
        {1, IRVOS_FWUPGRADE_ERROR_INTERNAL, "error \"IRVOS_FWUPGRADE_ERROR_INTERNAL\" (00000001)"},
        {2, IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER, "error \"IRVOS_FWUPGRADE_ERROR_INVALID_PARAMETER\" (00000005)"},
        {3, IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED, "error \"IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED\" (00000008)"},
        {4, IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED, "error \"IRVOS_FWUPGRADE_ERROR_NOT_SUPPORTED\" (00000002)"},
        {7, IRVOS_FWUPGRADE_ERROR_INTERNAL, "error \"IRVOS_FWUPGRADE_ERROR_INTERNAL\" (00000001)"},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        lines_.clear();
        emulator_->iup().set_upgrade_status(c.status);
        std::vector<Heard> heard;
        EXPECT_EQ(upgrade(image_of(100), &heard), c.error);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_TRUE(logged(std::string(c.logged) + " in function \"await_response\"")) << lines_[0];
    }
    EXPECT_EQ(emulator_->iup().firmware_version(), "2.3.0");
    EXPECT_EQ(emulator_->iup().seen().upgrades, 0u);
    EXPECT_EQ(emulator_->iup().seen().connections_accepted, std::size(cases));
}

// A tracker that stays connected and silent: every wait ends with 10 after the response wait,
// logged, and the connection is closed so that a late response is never taken for another's.
TEST_F(NetworkUpgradeTest, ASilentTrackerTimesOut) {
    setenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS", "300", 1);
    emulator_->iup().set_silent(true);
    connect();
    const auto began = std::chrono::steady_clock::now();
    irvos_fwupgrade_state_t state = IRVOS_FWUPGRADE_STATE_FAILED;
    EXPECT_EQ(irvos_fwupgrade_get_state(context_, &state), IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
    EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(300));
    EXPECT_EQ(state, IRVOS_FWUPGRADE_STATE_FAILED);
    EXPECT_TRUE(logged("error \"IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE\" (0000000a) in function \"await_response\""));
    EXPECT_TRUE(emulator_->iup().wait_until([](const IupSeen& s) { return s.connections_open == 0; }, kPatience));

    // The upgrade opens a connection of its own and times out on the upload response.
    std::vector<Heard> heard;
    EXPECT_EQ(upgrade(image_of(100), &heard), IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE);
    EXPECT_EQ(emulator_->iup().seen().upgrades, 0u);

    // Once the tracker speaks again, the next upgrade goes through.
    emulator_->iup().set_silent(false);
    EXPECT_EQ(upgrade(image_of(100), &heard), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
}

TEST_F(NetworkUpgradeTest, AConnectionThatBreaksWhileWaitingFailsWith4) {
    emulator_->iup().set_silent(true);
    connect();
    auto waiting = std::async(std::launch::async, [this] {
        irvos_fwupgrade_metadata_t metadata{};
        return irvos_fwupgrade_get_eye_tracker_metadata(context_, &metadata);
    });
    ASSERT_TRUE(emulator_->iup().wait_until([](const IupSeen& s) { return s.commands.size() == 1; }, kPatience));
    emulator_->iup().stop();
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
}

TEST_F(NetworkUpgradeTest, AnUnreachableTrackerFailsWith4) {
    const std::string nobody = "iet-tcp://" + private_loopback();
    irvos_fwupgrade_context_t* context = nullptr;
    EXPECT_EQ(irvos_fwupgrade_context_create(&context, nobody.c_str(), nullptr, &log_),
              IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(logged("error \"IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED\" (00000004) in function \"initialize\""));
    // The next call tries again, and fails the same way while the tracker is not there.
    int32_t version = -1;
    EXPECT_EQ(irvos_fwupgrade_get_protocol_version(context, &version), IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(version, -1);
    EXPECT_EQ(irvos_fwupgrade_context_destroy(context), IRVOS_FWUPGRADE_ERROR_NO_ERROR);
}

TEST_F(NetworkUpgradeTest, TheToolReadsAndUpgradesANetworkTracker) {
    emulator_->iup().set_upload_script({{{1, 50}}, {}, {}});
    irvos::testing::TempRunDir folder;
    const std::filesystem::path file = folder.path() / "firmware.irvospkg";
    const Bytes package = package_with(image_of(5000));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                static_cast<std::streamsize>(package.size()));

    ChildProcess tracker_tool(IRVOS_FWUPGRADE_TOOL_PATH, {"tracker", url_});
    EXPECT_EQ(tracker_tool.read_all(), "generation:       MRV4\nplatform type:    MRV4-PT\nfirmware version: 2.3.0\n");
    EXPECT_EQ(tracker_tool.wait_for_exit(), 0);

    ChildProcess upgrade_tool(IRVOS_FWUPGRADE_TOOL_PATH, {"upgrade", url_, file.string()});
    EXPECT_EQ(upgrade_tool.read_all(), "states: 3 (transferring) 50%\nupgrade finished\n");
    EXPECT_EQ(upgrade_tool.wait_for_exit(), 0);
    EXPECT_EQ(emulator_->iup().firmware_version(), "2.4.0");
}

// The tool with standard output and standard error on one pipe, as a terminal shows them.
ChildProcess tool(const std::vector<std::string>& arguments) {
    std::string command = "exec '" IRVOS_FWUPGRADE_TOOL_PATH "'";
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    return ChildProcess("/bin/sh", {"-c", command + " 2>&1"});
}

std::string package_file(const irvos::testing::TempRunDir& folder, const Bytes& package) {
    const std::filesystem::path file = folder.path() / "firmware.irvospkg";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                static_cast<std::streamsize>(package.size()));
    return file.string();
}

// A log line that comes while the progress line is unfinished starts on a line of its own.
TEST_F(NetworkUpgradeTest, TheToolEndsTheProgressLineBeforeALogLine) {
    emulator_->iup().set_upload_script({{{1, 50}}, {}, {}});
    emulator_->iup().set_upgrade_status(3);  // the tracker refuses the upgrade: one log line
    irvos::testing::TempRunDir folder;
    ChildProcess run = tool({"upgrade", url_, package_file(folder, package_with(image_of(5000)))});
    const std::string output = run.read_all();
    EXPECT_EQ(run.wait_for_exit(), 1);
    EXPECT_NE(output.find("states: 3 (transferring) 50%\nupgrader_ixng.cpp("), std::string::npos) << output;
    EXPECT_NE(output.find("\nirvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_OPERATION_FAILED (8)\n"), std::string::npos)
        << output;
}

// A tracker that does not answer its metadata request: after a few seconds the tool says what
// it waits for, instead of showing nothing for as long as the library waits.
TEST_F(NetworkUpgradeTest, TheToolSaysWhatItWaitsForWhenATrackerIsSilent) {
    emulator_->iup().set_silent(true);
    ChildProcess run = tool({"tracker", url_});
    const std::string expected = "irvos-fwupgrade: waiting for the tracker's metadata: " + url_ + " has not answered";
    std::string line;
    for (line = run.read_line(); !line.empty() && line.rfind(expected, 0) != 0; line = run.read_line()) {
    }
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    run.stop(SIGTERM);
}

// A tracker that takes the image, reports it all transferred and then sends nothing: after a
// few seconds the tool says what it waits for, on a line of its own, instead of showing nothing
// for as long as the library waits.
TEST_F(NetworkUpgradeTest, TheToolSaysWhatItWaitsForWhenATrackerFallsSilentDuringAnUpgrade) {
    const std::string address = private_loopback();
    FakeNetworkTracker tracker(address, [](int fd, uint8_t) {
        if (read_bytes(fd, 20) != words({1, 0, 5, 0, 0})) {
            return;
        }
        Bytes metadata(404);
        metadata.resize(iup_metadata_response(metadata.data(), metadata.size(), "MRV4", "MRV4-PT", "2.3.0", 0));
        write_bytes(fd, metadata);
        const Bytes command = read_bytes(fd, 20);
        iup_command_t upload{};
        if (iup_parse_command(command.data(), command.size(), &upload) != 0 || upload.type != IUP_COMMAND_UPLOAD) {
            return;
        }
        (void)read_bytes(fd, upload.argument);
        Bytes report(28);
        report.resize(iup_state_response(report.data(), report.size(), 1, 100, 0));
        write_bytes(fd, report);
        (void)read_to_end(fd);  // silent until the client closes the connection
    });
    ASSERT_TRUE(tracker.listening());
    irvos::testing::TempRunDir folder;
    const std::string url = "iet-tcp://" + address;
    ChildProcess run = tool({"upgrade", url, package_file(folder, package_with(image_of(100)))});
    EXPECT_TRUE(run.wait_for_output("states: 3 (transferring) 100%\nirvos-fwupgrade: waiting for the tracker's "
                                    "answer to the upgrade: " + url + " has sent nothing for 3 s\n"))
        << run.read_all(std::chrono::seconds(1));
    run.stop(SIGTERM);
}

// After a failed upgrade the tool asks the tracker's state with a bound of seconds: a tracker
// that ends the upgrade's connection and then stays silent costs one wait, not a second one as
// long as the upgrade's (here the default of 300 s).
TEST_F(NetworkUpgradeTest, AfterAFailedUpgradeTheToolAsksTheStateWithinSeconds) {
    unsetenv("IRVOS_FWUPGRADE_PROGRESS_WAIT_MS");
    const std::string address = private_loopback();
    FakeNetworkTracker tracker(address, [](int fd, uint8_t) {
        Bytes command = read_bytes(fd, 20);
        if (command != words({1, 0, 5, 0, 0})) {
            (void)read_to_end(fd);  // the state question after the failure: never answered
            return;
        }
        Bytes metadata(404);
        metadata.resize(iup_metadata_response(metadata.data(), metadata.size(), "MRV4", "MRV4-PT", "2.3.0", 0));
        write_bytes(fd, metadata);
        command = read_bytes(fd, 20);
        iup_command_t upload{};
        if (iup_parse_command(command.data(), command.size(), &upload) != 0 || upload.type != IUP_COMMAND_UPLOAD) {
            return;
        }
        (void)read_bytes(fd, upload.argument);
        Bytes answer(20);
        answer.resize(iup_upload_response(answer.data(), answer.size(), 0));
        write_bytes(fd, answer);
        (void)read_bytes(fd, 20);  // the upgrade command; the tracker goes away instead of answering
    });
    ASSERT_TRUE(tracker.listening());
    irvos::testing::TempRunDir folder;
    ChildProcess run = tool({"upgrade", "iet-tcp://" + address, package_file(folder, package_with(image_of(100)))});
    const std::string output = run.read_all(std::chrono::seconds(60));
    EXPECT_EQ(run.wait_for_exit(std::chrono::seconds(1)), 1);
    EXPECT_NE(output.find("irvos-fwupgrade: error IRVOS_FWUPGRADE_ERROR_CONNECTION_FAILED (4)\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\ntracker state: unknown (IRVOS_FWUPGRADE_ERROR_FIRMWARE_NO_RESPONSE)\n"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace irvos::fwupgrade::testing
