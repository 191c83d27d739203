// Endpoint knobs: refusing, vanishing, coming back and unplugging, and what start refuses.
#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

// Tries one connection and returns 0 or the errno of the failure. The value is taken before fd's
// destructor closes the socket, so the close cannot overwrite errno.
int connect_errno(const std::string& path) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

TEST_F(EmulatorTest, TheSocketIsNamedAfterTheSerialInTheRunFolder) {
    TrackerEmulatorConfig config;
    config.serial = "XYZ12-77";
    start(config);
    EXPECT_EQ(emulator_->socket_path(), (run_dir_ / "IRVOS-XYZ12-77").string());
    EXPECT_EQ(emulator_->itp_url(), "irvos-itp://IRVOS-XYZ12-77");
    EXPECT_TRUE(std::filesystem::is_socket(emulator_->socket_path()));
    // Checked here because TearDown deletes the whole run folder and would hide a socket file left
    // behind.
    emulator_->stop();
    EXPECT_FALSE(std::filesystem::exists(emulator_->socket_path()));
}

TEST_F(EmulatorTest, RefuseVanishAndComeBack) {
    start();
    const std::string path = emulator_->socket_path();
    emulator_->refuse_connections();
    EXPECT_TRUE(std::filesystem::exists(path));
    // The two outages must look different to a client: a socket file nobody listens on gives
    // ECONNREFUSED, a missing file gives ENOENT.
    EXPECT_EQ(connect_errno(path), ECONNREFUSED);
    emulator_->vanish();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(connect_errno(path), ENOENT);
    emulator_->come_back();
    // One come_back has to undo both the refusal and the vanishing. The answered request shows
    // that the emulator serves again, not merely that the file exists.
    RawClient c = command_client();
    EXPECT_TRUE(c.ask(1, 1700));
}

TEST_F(EmulatorTest, UnplugDropsEveryConnection) {
    start();
    RawClient commands = command_client();
    RawClient timesync = RawClient::unix_socket(emulator_->socket_path(), 3);
    ASSERT_TRUE(commands.ask(1, 1700));
    // connect can succeed before the emulator has accepted the connection and read its type byte,
    // so the test waits until type 3 is logged before it unplugs. The answered request already
    // proves this for the command connection. In a kConnected entry, operation holds the client
    // type.
    ASSERT_TRUE(emulator_->log().wait_for(
        [](const LogEntry& e) { return e.kind == EntryKind::kConnected && e.operation == 3; }, kPatience));
    emulator_->unplug();
    EXPECT_FALSE(commands.read(1));  // end of stream
    EXPECT_FALSE(timesync.read(1));
    EXPECT_EQ(emulator_->connection_count(), 0u);
    RawClient again = command_client();  // still listening
    EXPECT_TRUE(again.ask(2, 1700));
}

TEST_F(EmulatorTest, OtherClientTypesAreClosed) {
    start();
    RawClient scp = RawClient::unix_socket(emulator_->socket_path(), 6);
    EXPECT_FALSE(scp.read(1));
    ASSERT_TRUE(emulator_->log().wait_for([](const LogEntry& e) { return e.kind == EntryKind::kDisconnected; },
                                          kPatience));
    // Read only after the disconnection is logged, so the connection entry is certain to be there
    // too. It comes first and keeps the type byte 6 even though that type is not served.
    const auto entries = emulator_->log().entries();
    EXPECT_EQ(entries[0].kind, EntryKind::kConnected);
    EXPECT_EQ(entries[0].operation, 6u);
}

TEST_F(EmulatorTest, StartRefusesANetworkAddressBeyondLoopbackAndOverlongSocketPaths) {
    TrackerEmulatorConfig network;
    // An address from the block reserved for documentation, so it is never this machine's
    // loopback.
    network.tcp_address = "192.0.2.1";
    TrackerEmulator outside(network);
    std::string error;
    EXPECT_FALSE(outside.start(&error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;

    TrackerEmulatorConfig long_serial;
    // A Unix socket path has room for 108 bytes on Linux, so a serial of 120 characters is too
    // long whatever the run folder is called.
    long_serial.serial = std::string(120, 'S');
    TrackerEmulator overlong(long_serial);
    EXPECT_FALSE(overlong.start(&error));
    EXPECT_NE(error.find("longer"), std::string::npos) << error;
}

TEST_F(EmulatorTest, TcpCarriesCommandsWithoutAHandshake) {
    TrackerEmulatorConfig config;
    config.tcp_address = private_loopback();
    config.unix_socket = false;
    start(config);
    EXPECT_EQ(emulator_->tcp_url(), "iet-tcp://" + config.tcp_address);
    RawClient c = RawClient::ip(config.tcp_address, kEmulatorCommandPort, SOCK_STREAM);
    // RawClient::ip sends no client type byte, unlike unix_socket, so the first bytes the emulator
    // sees are already the request.
    auto name = c.ask(3, 1700);
    ASSERT_TRUE(name);
    EXPECT_EQ(FieldReader(*name).string(), "Emulated tracker");
    // With unix_socket off, no socket file may appear under the default serial either.
    EXPECT_FALSE(std::filesystem::exists(run_dir_ / "IRVOS-MRV40-000000001"));
}

}  // namespace
}  // namespace irvos::testing::emulator_test
