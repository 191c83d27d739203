// The USB access layer: contexts and their pipes, control and bulk transfers, device names
// and the local socket helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/access/tests/without_chown.h"
#include "usb/osal/control_request.h"
#include "usb/osal/osal.h"
#include "usb/osal/tests/log_capture.h"
#include "usb/osal/tests/sim_fixture.h"

namespace irvos::osal::testing {
namespace {

using usbhost::Status;

// An interface with a fixed endpoint list, for the pipe discovery rules.
class FakeInterface final : public usbhost::Interface {
public:
    // The two statuses default to success; a test passes a failing one to make pipe discovery stop
    // at the endpoint count or at the first pipe.
    explicit FakeInterface(std::vector<usbhost::PipeProperties> pipes, Status count_status = Status::kSuccess,
                           Status pipe_status = Status::kSuccess)
        : pipes_(std::move(pipes)), count_status_(count_status), pipe_status_(pipe_status) {}
    // The count is filled in even when the status is a failure, so a caller has to go by the
    // status.
    Status endpoint_count(uint8_t* count) const override {
        *count = static_cast<uint8_t>(pipes_.size());
        return count_status_;
    }
    // Pipe numbers start at 1, so pipe 1 is the first list entry. Pipe 0 or a number past the end
    // makes at() throw, which would fail the test.
    Status pipe_properties(uint8_t pipe, usbhost::PipeProperties* properties) const override {
        *properties = pipes_.at(pipe - 1);
        return pipe_status_;
    }
    // The transfer calls below all answer kNoDevice: the tests using this class exercise context
    // creation, which has to get by with the two discovery calls above.
    Status control(const usbhost::ControlSetup&, std::span<uint8_t>, usbhost::Timeouts, size_t*) override {
        return Status::kNoDevice;
    }
    Status write_pipe(uint8_t, std::span<const uint8_t>, usbhost::Timeouts) override { return Status::kNoDevice; }
    usbhost::ReadLoopEnd read_loop(uint8_t, std::span<uint8_t>, const usbhost::ReadHandler&) override {
        return {Status::kNoDevice, false};
    }
    void stop_read_loop() override {}

private:
    std::vector<usbhost::PipeProperties> pipes_;
    Status count_status_;
    Status pipe_status_;
};

// The position in the list gives the pipe number: endpoint 5 is pipe 1, endpoint 3 is pipe 2 and
// endpoint 4 is pipe 3. The 256 of endpoint 4 differs from the other sizes, so a packet size taken
// from the wrong pipe shows up.
const std::vector<usbhost::PipeProperties> kPipes543 = {
    {0, 5, 2, 512, 0}, {1, 3, 2, 512, 0}, {0, 4, 2, 256, 0}};

// The same three endpoints give different pipes by product: 0x0103 and 0x0250 get the data pipes 1
// and 2, 0x0102 gets just firmware pipe 3 with its packet size 256, and 0x019A gets none. Zero
// means not chosen, which works because real pipe numbers start at 1.
TEST(AccessLayerContext, PipesAreChosenByEndpointNumberAndProductClass) {
    struct Case {
        uint16_t product_id;
        uint32_t data_out, data_in, firmware_out;
        int32_t packet_size;
    };
    for (const Case& c : {Case{0x0103, 1, 2, 0, 0}, Case{0x0250, 1, 2, 0, 0}, Case{0x0102, 0, 0, 3, 256},
                          Case{0x019A, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.product_id);
        FakeInterface interface(kPipes543);
        ilc_t* context = osal_new_irvos_libc(&interface, "IRVOS-X1", c.product_id);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->data_out_pipe, c.data_out);
        EXPECT_EQ(context->data_in_pipe, c.data_in);
        EXPECT_EQ(context->firmware_out_pipe, c.firmware_out);
        EXPECT_EQ(context->firmware_packet_size, c.packet_size);
        EXPECT_STREQ(context->name, "IRVOS-X1");
        EXPECT_EQ(context->product_id, c.product_id);
        // Unused descriptors and slots start at -1, since 0 is a valid descriptor and a valid
        // index. Client 31 is checked to show that the marking reaches beyond the first slots.
        EXPECT_EQ(context->server_socket, -1);
        EXPECT_EQ(context->scp_queue, -1);
        EXPECT_EQ(context->clients[31].socket, -1);
        EXPECT_EQ(context->clients[31].channel, -1);
        EXPECT_EQ(context->channels[0].client_slot, -1);
        // The stop pipe is already open when creation returns, before any server socket exists.
        EXPECT_GE(context->stop_pipe[0], 0);
        EXPECT_EQ(context->request_index, 0);
        osal_clean(context);
    }
}

// Both entries carry number 3, as pipe 1 and pipe 2. Discovery goes on to the end of the list
// instead of stopping at the first match, so pipe 2 replaces pipe 1.
TEST(AccessLayerContext, ALaterPipeWithTheSameNumberWins) {
    FakeInterface interface({{1, 3, 2, 64, 0}, {0, 3, 2, 64, 0}});
    ilc_t* context = osal_new_irvos_libc(&interface, "IRVOS-X1", 0x0103);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->data_in_pipe, 2u);
    osal_clean(context);
}

// The first interface fails when asked for its endpoint count, the second on its first pipe, hence
// "index 1 of 3". Comparing the whole log also shows that each failure writes one line.
TEST(AccessLayerContext, InterfaceFailuresAreLoggedAndGiveNoContext) {
    LogCapture log;
    FakeInterface no_count(kPipes543, Status::kNoDevice);
    EXPECT_EQ(osal_new_irvos_libc(&no_count, "IRVOS-X1", 0x0103), nullptr);
    FakeInterface no_pipe(kPipes543, Status::kSuccess, Status::kNotResponding);
    EXPECT_EQ(osal_new_irvos_libc(&no_pipe, "IRVOS-X1", 0x0103), nullptr);
    EXPECT_EQ(log.system_log(),
              (std::vector<std::string>{
                  "osal_new_irvos_libc ERROR: failed getting number of endpoints (kIOReturnNoDevice)",
                  "osal_new_irvos_libc ERROR: failed getting pipe properties for endpoint index 1 of 3 "
                  "(kIOReturnNotResponding)"}));
}

TEST(AccessLayerContext, DeviceNamesMustBeSafeFileNames) {
    LogCapture log;
    FakeInterface interface(kPipes543);
    // The names break the rule in different ways: a slash, a space, bytes outside ASCII, or two
    // dots in a row. "IRVOS-a..b" is refused although each of its characters is allowed; the
    // single dot in "IRVOS-SN_1.2-x" below is accepted.
    for (const char* name : {"IRVOS-a/b", "IRVOS-..", "IRVOS-a..b", "IRVOS-a b", "IRVOS-\xC3\xA9", "", "/etc"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_safe_device_name(name));
        EXPECT_EQ(osal_new_irvos_libc(&interface, name, 0x0103), nullptr);
    }
    EXPECT_EQ(osal_new_irvos_libc(&interface, nullptr, 0x0103), nullptr);
    EXPECT_TRUE(is_safe_device_name("IRVOS-SN_1.2-x"));
    EXPECT_TRUE(log.contains(LogStream::kSystemLog,
                             "osal_new_irvos_libc ERROR: device name is not a safe file name ([A-Za-z0-9._-], no "
                             "\"..\"), device refused"));
}

TEST(AccessLayerContext, CleanOfNullDoesNothing) { osal_clean(nullptr); }

class AccessLayer : public SimulatedTrackerTest {};

// The service reads the serial number the way the daemon does and names the device after it.
std::string read_serial(usbhost::Host& host, const usbhost::DeviceInfo& info) {
    uint8_t descriptor[128] = {};
    size_t done = 0;
    // A standard GET_DESCRIPTOR request from device to host: 0x0300 selects string descriptors and
    // the low byte the string, so serial index 3 gives 0x0303. 0x0409 asks for US English, and 128
    // is the size of the buffer.
    const usbhost::ControlSetup setup{0x80, 6, static_cast<uint16_t>(0x0300 + info.serial_index), 0x0409, 128};
    // A reply shorter than the two header bytes holds no text. The check also keeps done - 1 below
    // from wrapping when done is 0.
    if (host.device_request(info, setup, descriptor, {1000, 1500}, &done) != Status::kSuccess || done < 2) {
        return {};
    }
    std::string serial;
    // The text follows the two header bytes as 16-bit units, low byte first, and the low byte of
    // each is kept. A 16-byte reply gives (16 - 1) / 2 = 7 characters. The cap of 63 makes
    // descriptor[126] the last byte read, inside the buffer of 128.
    for (size_t i = 0; i < (done - 1) / 2 && i < 63; ++i) {
        serial.push_back(static_cast<char>(descriptor[2 + 2 * i]));
    }
    return serial;
}

TEST_F(AccessLayer, ASerialNumberWithASlashIsRefused) {
    attach(irvos::testing::kSimNormalProduct, "AB/../x");
    const std::string serial = read_serial(*host_, info_);
    // Shows that the serial number came through the descriptor unchanged, so the refusal below is
    // caused by the name and not by a failed read.
    ASSERT_EQ(serial, "AB/../x");
    EXPECT_EQ(osal_new_irvos_libc(interface_.get(), ("IRVOS-" + serial).c_str(), info_.product_id), nullptr);
    EXPECT_TRUE(log_.contains(LogStream::kSystemLog,
                              "osal_new_irvos_libc ERROR: device name is not a safe file name ([A-Za-z0-9._-], no "
                              "\"..\"), device refused"));
}

TEST_F(AccessLayer, AShortDataStageReturnsTheBytesDone) {
    attach();
    make_context("IRVOS-" + read_serial(*host_, info_));
    EXPECT_STREQ(context_->name, "IRVOS-SIM0001");
    uint8_t data[10] = {};
    control_header_t request{0x80, 6, 0x0300, 0, 10, data};  // the language list: 4 bytes
    // Ten bytes are asked for and four arrive, which is a success: the result is the number of
    // bytes moved, not the requested length. The last two bytes are language 0x0409, low byte
    // first.
    EXPECT_EQ(osal_send_on_endpoint_0_timed_out(context_, &request, kControlTimeoutMs), 4);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
}

TEST_F(AccessLayer, ControlFailuresGiveMinusOneAndOneLine) {
    attach();
    make_context();
    control_header_t open{};
    ilc_set_control_header(&open, kIlcChannelOpen, 0, 0, 1, nullptr);
    struct Case {
        irvos::testing::Fault fault;
        std::string line;
    };
    // kRemove stands last because it takes the tracker away, and the cases before it need a device
    // that still answers.
    for (const Case& c :
         {Case{irvos::testing::Fault::kStall,
               "osal_send_on_endpoint_0_timed_out: Control request failed with error: kIOUSBPipeStalled"},
          Case{irvos::testing::Fault::kTimeout,
               "osal_send_on_endpoint_0_timed_out: Control request failed with error: kIOUSBTransactionTimeout"},
          Case{irvos::testing::Fault::kRemove, "osal_send_on_endpoint_0_timed_out ERROR: no device"}}) {
        SCOPED_TRACE(c.line);
        log_.clear();
        // 65 is the bRequest that the channel open record carries, so the fault hits the request
        // sent on the next line.
        sim_->fail_control(65, c.fault);
        EXPECT_EQ(osal_send_on_endpoint_0_timed_out(context_, &open, 200), -1);
        EXPECT_EQ(log_.system_log(), std::vector<std::string>{c.line});
    }
    log_.clear();
    // The null checks come before any use of the device: even after the removal above, these calls
    // log the NULL line and not "no device".
    EXPECT_EQ(osal_send_on_endpoint_0_timed_out(nullptr, &open, 200), -1);
    EXPECT_EQ(osal_send_on_endpoint_0_timed_out(context_, nullptr, 200), -1);
    EXPECT_EQ(log_.system_log(),
              (std::vector<std::string>{"osal_send_on_endpoint_0 -- NULL", "osal_send_on_endpoint_0 -- NULL"}));
}

TEST_F(AccessLayer, BulkRecordsReachTheChannelPeer) {
    attach();
    make_context();
    control_header_t open{};
    ilc_set_control_header(&open, kIlcChannelOpen, 0, 0, 2, nullptr);
    ASSERT_EQ(osal_send_on_endpoint_0_timed_out(context_, &open, kControlTimeoutMs), 0);
    // Eight header bytes come before the payload: channel 2, then length 3, both as 32-bit numbers
    // with the low byte first. The channel has to be opened first, and 2 matches the channel in
    // the open request.
    const uint8_t record[] = {2, 0, 0, 0, 3, 0, 0, 0, 'i', 't', 'p'};
    // The result counts header and payload, 11 bytes here, while the peer below receives just the
    // 3 payload bytes.
    EXPECT_EQ(osal_send_bulk_transfer(context_, context_->data_out_pipe, record, sizeof record),
              static_cast<int64_t>(sizeof record));
    // The peer gets the bytes some time after the write returns, so the test polls before it
    // compares them.
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return peer_->received(2).size() == 3; }));
    EXPECT_EQ(peer_->received(2), (std::vector<uint8_t>{'i', 't', 'p'}));

    sim_->fail_bulk_out(irvos::testing::Fault::kStall);
    EXPECT_EQ(osal_send_bulk_transfer(context_, context_->data_out_pipe, record, sizeof record), -1);
    EXPECT_TRUE(log_.contains(LogStream::kSystemLog,
                              "osal_send_bulk_transfer WARNING: WritePipeTO failed with error kIOUSBPipeStalled "
                              "(e000404f)"));
    EXPECT_EQ(osal_send_bulk_transfer(nullptr, 1, record, sizeof record), -1);
    EXPECT_TRUE(log_.contains(LogStream::kSystemLog, "osal_send_bulk_transfer -- NULL == ilc"));
}

TEST_F(AccessLayer, ABulkWriteWhileTheTrackerLeavesFails) {
    attach();
    make_context();
    sim_->fail_bulk_out(irvos::testing::Fault::kRemove);
    const uint8_t record[] = {0, 0, 0, 0, 1, 0, 0, 0, 'x'};
    EXPECT_EQ(osal_send_bulk_transfer(context_, context_->data_out_pipe, record, sizeof record), -1);
    EXPECT_TRUE(log_.contains(LogStream::kSystemLog,
                              "osal_send_bulk_transfer WARNING: WritePipeTO failed with error kIOReturnNoDevice "
                              "(e00002c0)"));
    // The unplugging may finish after the failed write has returned, so it is waited for and not
    // checked at once.
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return !sim_->plugged(); }));
}

class LocalSocket : public SimulatedTrackerTest {
protected:
    // Opens the server socket without binding it, because osal_bind_to_socket expects an open
    // descriptor in the context and refuses -1.
    void bind_named(const std::string& name) {
        attach();
        make_context(name);
        context_->server_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(context_->server_socket, 0);
    }
    void TearDown() override {
        // context_ can still be null here, for instance when the group test is skipped before it
        // calls bind_named.
        if (context_ != nullptr && context_->server_socket >= 0) {
            close(context_->server_socket);
        }
        SimulatedTrackerTest::TearDown();
    }
};

TEST_F(LocalSocket, BindsInTheRunFolderForTheEndpointGroupOnly) {
    bind_named("IRVOS-SIM0001");
    ASSERT_EQ(osal_bind_to_socket(context_), 1);
    const std::string path = (run_dir_.path() / "IRVOS-SIM0001").string();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Owner and group may read and write, others have no access; the mask drops the file type bits
    // that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The socket was created without SOCK_NONBLOCK, so the flag must have been set by the bind
    // call.
    EXPECT_NE(fcntl(context_->server_socket, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(osal_delete_socket_file(context_), 0);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST_F(LocalSocket, AGroupThatCannotBeGivenIsLoggedAsAFailedChown) {
    const std::optional<std::string> group = irvos::access::testing::foreign_group();
    if (!group) {
        GTEST_SKIP() << "no group here that this process is not a member of";
    }
    // Set before the context and the socket exist, so that the bind sees this group, and removed
    // afterwards because the environment is shared by later tests in the process.
    setenv("IRVOS_ENDPOINT_GROUP", group->c_str(), 1);
    bind_named("IRVOS-SIM0001");
    {
        irvos::access::testing::WithoutChown without_chown;
        // A failed chown is not fatal: the bind still reports 1, the socket stays in place with
        // mode 0660, and the failure is left as a warning in the log.
        EXPECT_EQ(osal_bind_to_socket(context_), 1);
    }
    unsetenv("IRVOS_ENDPOINT_GROUP");
    const std::string path = (run_dir_.path() / "IRVOS-SIM0001").string();
    EXPECT_EQ(log_.system_log(), std::vector<std::string>{"osal_bind_to_socket WARNING: chown of " + path +
                                                          " to the group \"" + *group +
                                                          "\" failed: Operation not permitted (errno 1)"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(osal_delete_socket_file(context_), 0);
}

TEST_F(LocalSocket, APathOf104CharactersIsRefused) {
    const size_t folder = run_dir_.path().string().size() + 1;
    ASSERT_LT(folder, 100u);
    // folder includes the separating slash and 6 is the length of "IRVOS-". With a folder part of
    // 20 the name gets 104 - 20 - 6 = 78 letters, which makes the whole path 104 characters long.
    bind_named("IRVOS-" + std::string(104 - folder - 6, 'A'));
    EXPECT_EQ(osal_bind_to_socket(context_), 0);
    EXPECT_EQ(log_.system_log(), std::vector<std::string>{"lib_bind_local_socket_to_name name is too big."});
}

TEST_F(LocalSocket, APathOf103CharactersIsBound) {
    const size_t folder = run_dir_.path().string().size() + 1;
    // One letter fewer than in the refused case, so the two tests pin the limit: 103 characters
    // pass, 104 do not.
    bind_named("IRVOS-" + std::string(103 - folder - 6, 'A'));
    EXPECT_EQ(osal_bind_to_socket(context_), 1);
    EXPECT_EQ(osal_delete_socket_file(context_), 0);
}

TEST_F(LocalSocket, BindingNeedsAServerSocket) {
    attach();
    make_context();
    // A context straight from creation has server_socket -1. It is refused with the same line as a
    // null context, hence the two equal entries.
    EXPECT_EQ(osal_bind_to_socket(context_), 0);
    EXPECT_EQ(osal_bind_to_socket(nullptr), 0);
    EXPECT_EQ(log_.system_log(), (std::vector<std::string>{"lib_bind_local_socket_to_name problems 1",
                                                           "lib_bind_local_socket_to_name problems 1"}));
}

TEST_F(LocalSocket, ThePollSetHoldsServerStopPipeAndEveryClientInItsSlot) {
    bind_named("IRVOS-SIM0001");
    // 700 and 900 were never opened; building the list just records the numbers. They are set back
    // to -1 below so that teardown does not meet descriptors this test does not own.
    context_->clients[0].socket = 700;
    context_->clients[5].socket = 900;
    context_->highest_descriptor = context_->server_socket;
    osal_build_select_list(context_, context_->server_socket);
    EXPECT_EQ(context_->read_set_count, kIlcPollEntries);
    EXPECT_EQ(context_->read_set[0].fd, context_->server_socket);
    EXPECT_EQ(context_->read_set[1].fd, context_->stop_pipe[0]);
    // Client slot n sits at entry n + 2, after the server socket and the stop pipe: slot 0 is
    // entry 2, slot 5 is entry 7. Free slots keep their place with fd -1, which poll ignores, so
    // the entry count stays constant.
    EXPECT_EQ(context_->read_set[2].fd, 700);
    EXPECT_EQ(context_->read_set[3].fd, -1);
    EXPECT_EQ(context_->read_set[7].fd, 900);
    // Started at the server socket and raised by the build to the largest client descriptor.
    EXPECT_EQ(context_->highest_descriptor, 900);
    EXPECT_NE(fcntl(context_->stop_pipe[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(context_->stop_pipe[1], F_GETFL) & O_NONBLOCK, 0);
    context_->clients[0].socket = -1;
    context_->clients[5].socket = -1;
    osal_build_select_list(nullptr, 3);
    EXPECT_TRUE(log_.contains(LogStream::kSystemLog, "osal_build_select_list -- NULL == ilc"));
}

TEST(SetNonBlocking, ABadDescriptorIsLogged) {
    LogCapture log;
    EXPECT_EQ(osal_set_non_blocking(-1), -1);
    // Error 9 is EBADF, what fcntl reports for a descriptor that is not open.
    EXPECT_EQ(log.system_log(),
              std::vector<std::string>{"osal_set_non_blocking ERROR: fcntl F_GETFL failed with error 9"});
}

}  // namespace
}  // namespace irvos::osal::testing
