// The itp tracker's maintenance operations against the tracker emulator: extensions, the custom
// command, diagnostics, power saving, remote wake, pausing and persistent files, with their
// protocol gates, argument checks and answer limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "modules/tracker/tests/counting_allocator.h"
#include "modules/tracker/tests/emulator_harness.h"

namespace irvos::tracker::testing {
namespace {

using irvos::testing::TrackerEmulatorConfig;
using irvos::testing::TrackerState;
using std::chrono::milliseconds;

using Blobs = std::vector<std::vector<uint8_t>>;
using Names = std::vector<std::string>;
using Extensions = std::vector<tracker_extension_t>;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Adds nothing to the shared fixture but a suite name. Each test calls start() for the emulator
// first and connect() second, because the tracker needs something to connect to.
class MaintenanceOperations : public EmulatorTracker {};

TEST_F(MaintenanceOperations, EveryOperationSendsItsRequestAndReadsTheAnswer) {
    start();
    connect();
    // Taken after connect(), so that the rows below capture the handle of the connected tracker.
    tracker_t* const t = harness.tracker;
    // Shared by two rows: the write sends these bytes and the later read must return the same
    // ones.
    std::string file_content = "profile data";
    struct Row {
        const char* name;
        uint32_t operation;
        std::function<void()> run;
    };
    // The rows run top to bottom on one connection and build on each other: extension 2 is enabled
    // before the enabled ones are listed, each deactivation follows its activation, and
    // profile.bin is written before it is read, listed and erased. Keep that order when adding a
    // row.
    const std::vector<Row> rows{
        {"enumerate_extensions", 1810,
         [&] {
             Extensions extensions;
             ASSERT_EQ(tracker_enumerate_extensions(t, collect<tracker_extension_t>, &extensions),
                       TRACKER_ERROR_NO_ERROR);
             ASSERT_EQ(extensions.size(), 2u);
             EXPECT_EQ(extensions[1].first_value, 2u);
             EXPECT_EQ(extensions[1].second_value, 1u);
             EXPECT_STREQ(extensions[1].name, "diagnostics");
         }},
        {"enable_extension", 1800, [&] { ASSERT_EQ(tracker_enable_extension(t, 2), TRACKER_ERROR_NO_ERROR); }},
        {"enumerate_enabled_extensions", 1820,
         [&] {
             Extensions extensions;
             ASSERT_EQ(tracker_enumerate_enabled_extensions(t, collect<tracker_extension_t>, &extensions),
                       TRACKER_ERROR_NO_ERROR);
             // One entry, because the row before enabled extension 2 alone; its name matches the
             // second entry of the full list.
             ASSERT_EQ(extensions.size(), 1u);
             EXPECT_STREQ(extensions[0].name, "diagnostics");
         }},
        {"send_custom_command", 5000,
         [&] {
             std::string command = "ping";
             Blobs answers;
             ASSERT_EQ(tracker_send_custom_command(t, command.data(), command.size(), collect_blob, &answers),
                       TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(answers, Blobs{bytes_of("ping")});  // the emulator echoes
         }},
        {"diagnostics_dump_images", 1500,
         [&] {
             ASSERT_EQ(tracker_diagnostics_dump_images(t, 3, 4), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(last_request(1500).numbers, (std::vector<double>{3, 4}));
         }},
        {"diagnostics_get_data", 1510,
         [&] {
             Blobs data;
             ASSERT_EQ(tracker_diagnostics_get_data(t, 5, collect_blob, &data), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(data, Blobs{bytes_of("diagnostics 5")});
         }},
        {"power_save_activate", 3000,
         [&] {
             ASSERT_EQ(tracker_power_save_activate(t), TRACKER_ERROR_NO_ERROR);
             EXPECT_TRUE(emulator->state().power_save);
         }},
        {"power_save_deactivate", 3010,
         [&] {
             ASSERT_EQ(tracker_power_save_deactivate(t), TRACKER_ERROR_NO_ERROR);
             EXPECT_FALSE(emulator->state().power_save);
         }},
        {"remote_wake_activate", 3040,
         [&] {
             ASSERT_EQ(tracker_remote_wake_activate(t), TRACKER_ERROR_NO_ERROR);
             EXPECT_TRUE(emulator->state().remote_wake);
         }},
        {"remote_wake_deactivate", 3050,
         [&] {
             ASSERT_EQ(tracker_remote_wake_deactivate(t), TRACKER_ERROR_NO_ERROR);
             EXPECT_FALSE(emulator->state().remote_wake);
         }},
        {"pause_device", 3100,
         [&] {
             ASSERT_EQ(tracker_pause_device(t), TRACKER_ERROR_NO_ERROR);
             // Pausing and resuming share operation 3100 and differ in this number, 1 to pause and
             // 0 to resume, so counting requests would not tell them apart.
             EXPECT_EQ(last_request(3100).numbers, std::vector<double>{1});
             EXPECT_TRUE(emulator->state().paused);
         }},
        {"resume_device", 3100,
         [&] {
             ASSERT_EQ(tracker_resume_device(t), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(last_request(3100).numbers, std::vector<double>{0});
             EXPECT_FALSE(emulator->state().paused);
         }},
        {"persistent_file_write", 3070,
         [&] {
             ASSERT_EQ(tracker_persistent_file_write(t, "profile.bin", file_content.data(), file_content.size()),
                       TRACKER_ERROR_NO_ERROR);
             // at() throws when the file is absent, so a write that stored nothing fails here
             // instead of comparing against an empty entry.
             EXPECT_EQ(emulator->state().files.at("profile.bin"), bytes_of(file_content));
         }},
        {"persistent_file_read", 3080,
         [&] {
             Blobs content;
             ASSERT_EQ(tracker_persistent_file_read(t, "profile.bin", collect_blob, &content), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(content, Blobs{bytes_of(file_content)});
         }},
        {"persistent_file_enumerate", 3060,
         [&] {
             Names names;
             ASSERT_EQ(tracker_persistent_file_enumerate(t, collect_name, &names), TRACKER_ERROR_NO_ERROR);
             EXPECT_EQ(names, Names{"profile.bin"});
         }},
        {"persistent_file_erase", 3090,
         [&] {
             ASSERT_EQ(tracker_persistent_file_erase(t, "profile.bin"), TRACKER_ERROR_NO_ERROR);
             EXPECT_TRUE(emulator->state().files.empty());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counts are compared with the state before the row, since an operation may occur twice:
        // for resume_device, 3100 already stands at 1 from pause_device and must become 2.
        const size_t before = emulator->log().count(row.operation);
        // A failed ASSERT inside a row leaves just that row's lambda. The count check and the
        // remaining rows still run, so one failure can bring on others further down.
        row.run();
        EXPECT_EQ(emulator->log().count(row.operation), before + 1);
    }
    // Successful operations must log nothing, so a single line from any row fails the test.
    EXPECT_EQ(harness.log.all(), "");
}

TEST_F(MaintenanceOperations, OperationsBeyondTheAgreedVersionSendNothing) {
    std::string data = "x";
    // Each row pairs a call with the protocol version that introduced it. The receivers get a null
    // user pointer because a refused call has no answer to hand over.
    const GatedOperation rows[] = {
        {"send_custom_command", 0x10002,
         [&](tracker_t* t) { return tracker_send_custom_command(t, data.data(), data.size(), collect_blob, nullptr); }},
        {"power_save_activate", 0x10003, [](tracker_t* t) { return tracker_power_save_activate(t); }},
        {"power_save_deactivate", 0x10003, [](tracker_t* t) { return tracker_power_save_deactivate(t); }},
        {"remote_wake_activate", 0x10003, [](tracker_t* t) { return tracker_remote_wake_activate(t); }},
        {"remote_wake_deactivate", 0x10003, [](tracker_t* t) { return tracker_remote_wake_deactivate(t); }},
        {"pause_device", 0x10004, [](tracker_t* t) { return tracker_pause_device(t); }},
        {"resume_device", 0x10004, [](tracker_t* t) { return tracker_resume_device(t); }},
        {"persistent_file_read", 0x10004,
         [](tracker_t* t) { return tracker_persistent_file_read(t, "a", collect_blob, nullptr); }},
        {"persistent_file_write", 0x10004,
         [&](tracker_t* t) { return tracker_persistent_file_write(t, "a", data.data(), data.size()); }},
        {"persistent_file_erase", 0x10004, [](tracker_t* t) { return tracker_persistent_file_erase(t, "a"); }},
        {"persistent_file_enumerate", 0x10004,
         [](tracker_t* t) { return tracker_persistent_file_enumerate(t, nullptr, nullptr); }},
    };
    // At 0x10000 every row lies below its version. At 0x10003 that still holds for pausing,
    // resuming and the four file operations, which need 0x10004, but no longer for the custom
    // command or the power and wake operations.
    expect_refused_below_gate({0x10000u, 0x10003u}, rows);
    // The power operations came with 0x10003: such a tracker is asked.
    TrackerEmulatorConfig config;
    // Exactly the version named in the table, which shows that the limit is inclusive.
    config.protocol_version = 0x10003;
    start(config);
    connect();
    EXPECT_EQ(tracker_power_save_activate(harness.tracker), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(emulator->log().count(3000), 1u);
}

TEST_F(MaintenanceOperations, MissingArgumentsAreRefusedBeforeAnyTraffic) {
    struct Row {
        const char* name;
        std::function<tracker_error_t(tracker_t*)> call;
    };
    std::string data = "x";
    // Some operations appear more than once, with a different argument missing each time. A null
    // pointer comes with size 1, so it is the pointer that is refused, and a file write of zero
    // bytes is refused even though its pointer is valid.
    const Row rows[] = {
        {"enumerate_extensions", [](tracker_t* t) { return tracker_enumerate_extensions(t, nullptr, nullptr); }},
        {"enumerate_enabled_extensions",
         [](tracker_t* t) { return tracker_enumerate_enabled_extensions(t, nullptr, nullptr); }},
        {"send_custom_command",
         [](tracker_t* t) { return tracker_send_custom_command(t, nullptr, 1, collect_blob, nullptr); }},
        {"send_custom_command",
         [&](tracker_t* t) { return tracker_send_custom_command(t, data.data(), data.size(), nullptr, nullptr); }},
        {"diagnostics_get_data", [](tracker_t* t) { return tracker_diagnostics_get_data(t, 1, nullptr, nullptr); }},
        {"persistent_file_read",
         [](tracker_t* t) { return tracker_persistent_file_read(t, nullptr, collect_blob, nullptr); }},
        {"persistent_file_read", [](tracker_t* t) { return tracker_persistent_file_read(t, "a", nullptr, nullptr); }},
        {"persistent_file_write",
         [&](tracker_t* t) { return tracker_persistent_file_write(t, nullptr, data.data(), data.size()); }},
        {"persistent_file_write", [](tracker_t* t) { return tracker_persistent_file_write(t, "a", nullptr, 1); }},
        {"persistent_file_write", [&](tracker_t* t) { return tracker_persistent_file_write(t, "a", data.data(), 0); }},
        {"persistent_file_erase", [](tracker_t* t) { return tracker_persistent_file_erase(t, nullptr); }},
    };
    // The file operations test their arguments before the version: an old tracker shows it.
    for (const uint32_t version : {0x10008u, 0x10004u}) {
        SCOPED_TRACE(version);
        TrackerEmulatorConfig config;
        // Both versions are high enough for every operation in the table, the newest of which need
        // 0x10004, so the error can come from the arguments alone.
        config.protocol_version = version;
        start(config);
        connect();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Names repeat in the table, so without this the line logged for the first
            // send_custom_command row would also satisfy the check for the second.
            forget_log_lines();
            EXPECT_EQ(row.call(harness.tracker), TRACKER_ERROR_INTERNAL);
            EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INTERNAL, row.name)))
                << harness.log.all();
        }
        // Checked once after all the rows: none of the refused calls may have sent a request.
        EXPECT_EQ(requests_after_connecting(), 0u);
        // The tracker goes before the emulator it is connected to, and both are gone before the
        // next version starts a new pair.
        harness.destroy();
        emulator.reset();
    }
    TrackerEmulatorConfig oldest;
    // Below the version of both the file operations and the custom command, so the error code
    // tells which check runs first. The file calls still report INTERNAL for their arguments,
    // while the custom command without a receiver reports NOT_SUPPORTED, so there the version is
    // tested first.
    oldest.protocol_version = 0x10000;
    start(oldest);
    connect();
    EXPECT_EQ(tracker_persistent_file_read(harness.tracker, nullptr, collect_blob, nullptr), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(tracker_persistent_file_write(harness.tracker, "a", data.data(), 0), TRACKER_ERROR_INTERNAL);
    EXPECT_EQ(tracker_send_custom_command(harness.tracker, data.data(), data.size(), nullptr, nullptr),
              TRACKER_ERROR_NOT_SUPPORTED);
}

TEST_F(MaintenanceOperations, FileListingWithoutAReceiverOnlyAsks) {
    TrackerEmulatorConfig config;
    config.state.files = {{"a", {1}}, {"b", {2}}, {"c", {3}}};
    start(config);
    connect();
    // With no receiver the call still sends its request and succeeds; the names are simply not
    // handed over.
    EXPECT_EQ(tracker_persistent_file_enumerate(harness.tracker, nullptr, nullptr), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(emulator->log().count(3060), 1u);
    // A listing of more than ten names cannot be read.
    emulator->update_state([](TrackerState& s) {
        // Adds the eight names d to k to the three already there, which makes 11, one more than
        // the limit.
        for (char name = 'd'; name <= 'k'; ++name) s.files[std::string(1, name)] = {4};
    });
    Names names;
    EXPECT_EQ(tracker_persistent_file_enumerate(harness.tracker, collect_name, &names), TRACKER_ERROR_INTERNAL);
    // The listing fails as a whole: not even the first ten names reach the receiver.
    EXPECT_TRUE(names.empty());
}

TEST_F(MaintenanceOperations, CustomCommandBlocksGrowTheSendBufferAndMayBeEmpty) {
    CountingAllocator memory;
    const tracker_custom_alloc_t allocator = memory.allocator();
    start();
    connect(&allocator);
    // Drops the blocks recorded while connecting, so that sizes[0] below is the first one the
    // command itself asks for.
    memory.take_sizes();
    std::vector<uint8_t> command(10'000);
    // The pattern wraps within a byte (index 37 gives 259, stored as 3) and changes at every step,
    // so bytes lost or shifted in the large block show up in the echo.
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i * 7);
    Blobs answers;
    ASSERT_EQ(tracker_send_custom_command(harness.tracker, command.data(), command.size(), collect_blob, &answers),
              TRACKER_ERROR_NO_ERROR);
    const std::vector<size_t> sizes = memory.take_sizes();
    ASSERT_FALSE(sizes.empty());
    // The first block is the grown send buffer: the 10,000 command bytes plus 1,024 more.
    EXPECT_EQ(sizes[0], 11'024u);  // then the parser's block for the 10,000-byte answer
    EXPECT_EQ(answers, Blobs{command});

    // A size of zero is valid here, unlike in a persistent file write. The receiver is still
    // called, with an empty block, which becomes the second entry because answers keeps the first
    // echo.
    ASSERT_EQ(tracker_send_custom_command(harness.tracker, command.data(), 0, collect_blob, &answers),
              TRACKER_ERROR_NO_ERROR);
    EXPECT_TRUE(last_request(5000).blob.empty());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].empty());

    memory.refuse_from(20'000);
    EXPECT_EQ(tracker_persistent_file_write(harness.tracker, "big", command.data(), 19'000),
              TRACKER_ERROR_ALLOCATION_FAILED);
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_ALLOCATION_FAILED, "persistent_file_write")));
    // The failed allocation ends the call before anything is sent, so the emulator never sees the
    // write.
    EXPECT_EQ(emulator->log().count(3070), 0u);
}

TEST_F(MaintenanceOperations, ExtensionNamesAreCutTo63Characters) {
    TrackerEmulatorConfig config;
    // The name is 100 characters long, and the 9 is the value that third_value must return.
    config.state.extensions = {{7, 3, std::string(100, 'e'), 9}};
    start(config);
    connect();
    Extensions extensions;
    ASSERT_EQ(tracker_enumerate_extensions(harness.tracker, collect<tracker_extension_t>, &extensions),
              TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(extensions.size(), 1u);
    // Building a string from the name stops at the first zero byte, so a length of 63 also proves
    // that the cut name is terminated.
    EXPECT_EQ(std::string(extensions[0].name), std::string(63, 'e'));
    // This value must survive the long name: cutting the text may not disturb the reading of the
    // other fields.
    EXPECT_EQ(extensions[0].third_value, 9u);
}

TEST_F(MaintenanceOperations, RefusalsAndUnanswerableAnswersAreLogged) {
    start();
    connect();
    Blobs content;
    EXPECT_EQ(tracker_persistent_file_read(harness.tracker, "missing", collect_blob, &content),
              TRACKER_ERROR_INVALID_PARAMETER);
    // This refusal is logged with the operation's name, in contrast to the unsupported extension
    // below, which returns its error without such a line.
    EXPECT_TRUE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_INVALID_PARAMETER, "persistent_file_read")));
    EXPECT_EQ(tracker_enable_extension(harness.tracker, 99), TRACKER_ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(harness.log.has(failure_line("tracker_itp", TRACKER_ERROR_NOT_SUPPORTED, "enable_extension")));
    // The fault applies to one answer, which then carries a value of the wrong type. The tracker
    // has to reject it as an internal error rather than pass it on.
    emulator->set_fault(1510, {.wrong_type = true, .times = 1});
    EXPECT_EQ(tracker_diagnostics_get_data(harness.tracker, 1, collect_blob, &content), TRACKER_ERROR_INTERNAL);
    // Both reads above share this container, so it proves that neither the missing file nor the
    // malformed answer reached the receiver.
    EXPECT_TRUE(content.empty());
}

// Diagnostics may take the tracker longer than other requests.
TEST_F(MaintenanceOperations, DiagnosticsAnsweredAfterFourSecondsSucceed) {
    start();
    connect();
    // No limit is set in this test, so it passes as long as the default wait for diagnostics is
    // longer than these 4,000 ms.
    emulator->set_fault(1510, {.delay = milliseconds(4'000), .times = 1});
    Blobs data;
    EXPECT_EQ(tracker_diagnostics_get_data(harness.tracker, 2, collect_blob, &data), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(data.size(), 1u);
}

// ... but not forever: the diagnostics_answer_ms setting bounds the wait.
TEST_F(MaintenanceOperations, UnansweredDiagnosticsEndAtTheirLimit) {
    // Set before connect(), so that it is in place when the tracker is created. The variable
    // belongs to the whole process; the checks that follow are EXPECTs, so a failed one still lets
    // the test reach unsetenv at the end.
    ASSERT_EQ(setenv("IRVOS_TRACKER_DIAGNOSTICS_ANSWER_MS", "1000", 1), 0);
    start();
    connect();
    // Each fault swallows one answer. The image dump and the first data request therefore run into
    // the limit, and the second data request is answered normally.
    emulator->set_fault(1500, {.no_answer = true, .times = 1});
    emulator->set_fault(1510, {.no_answer = true, .times = 1});
    EXPECT_EQ(tracker_diagnostics_dump_images(harness.tracker, 1, 2), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
    Blobs data;
    EXPECT_EQ(tracker_diagnostics_get_data(harness.tracker, 2, collect_blob, &data), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
    EXPECT_TRUE(harness.log.has(
        failure_line("tracker_itp", TRACKER_ERROR_FIRMWARE_NO_RESPONSE, "diagnostics_get_data")));
    // The tracker stays usable.
    EXPECT_EQ(tracker_diagnostics_get_data(harness.tracker, 2, collect_blob, &data), TRACKER_ERROR_NO_ERROR);
    harness.destroy();
    emulator.reset();
    // Without this, later tests in the same process would inherit the one-second limit, and a
    // diagnostics answer delayed by four seconds would then time out.
    unsetenv("IRVOS_TRACKER_DIAGNOSTICS_ANSWER_MS");
}

}  // namespace
}  // namespace irvos::tracker::testing
