// The iup side on TCP 4459 against hand-written command and response bytes: each command's
// answer, an upload with state reports around its response, the upgrade that installs it or is
// refused, and the bytes that close a connection.
#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

Bytes words(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A text in a 128-byte field.
Bytes field(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.resize(128, 0);
    return out;
}

class IupTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        TrackerEmulatorConfig config;
        config.unix_socket = false;
        config.tcp_address = private_loopback();
        config.generation = "MRV4";
        config.firmware_version = "2.3.0";
        start(config);
        address_ = config.tcp_address;
    }

    RawClient connect() { return RawClient::ip(address_, kEmulatorUpgradePort, SOCK_STREAM); }

    std::string address_;
};

TEST_F(IupTest, EachCommandIsAnsweredByAResponseOfItsType) {
    emulator_->iup().set_platform_type("MRV4-PT");
    emulator_->iup().set_device_state(4, 77);  // any device state above 3 goes out as 3
    struct Case {
        const char* name;
        Bytes command;
        Bytes response;
    };
    const Case cases[] = {
        {"version", words({1, 0, 0, 0, 0}), words({1, 1, 0, 0, 0, 2})},
        {"state", words({1, 0, 1, 0, 0}), words({1, 1, 1, 0, 0, 3, 77})},
        {"factory reset", words({1, 0, 4, 0, 0}), words({1, 1, 4, 0, 0})},
        {"upgrade without an upload", words({1, 0, 3, 0, 0}), words({1, 1, 3, 3, 0})},
        {"unknown type", words({1, 0, 9, 0, 0}), words({1, 1, 9, 4, 0})},
        {"metadata", words({1, 0, 5, 0, 0}), words({1, 1, 5, 0, 0}) + field("MRV4-PT") + field("2.3.0") + field("MRV4")},
    };
    RawClient client = connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.send(c.command);
        EXPECT_EQ(client.read(c.response.size()), c.response);
    }
    const IupSeen seen = emulator_->iup().seen();
    ASSERT_EQ(seen.commands.size(), std::size(cases));
    EXPECT_EQ(seen.commands[1].type, 1u);
    EXPECT_EQ(seen.commands[5].bytes, cases[5].command);
    EXPECT_EQ(seen.connections_open, 1u);
}

// The image follows its command, cut anywhere by the stream; the reports of the script go out
// while it comes in and in one write with the upload response. The upgrade then installs it.
TEST_F(IupTest, AnUploadIsReportedAndTheUpgradeInstallsIt) {
    IupTracker& iup = emulator_->iup();
    iup.set_upload_script({{{1, 10}}, {{1, 100}}, {{2, 0}}});
    iup.set_firmware_after_upgrade("2.4.0");
    RawClient client = connect();
    const Bytes upload = words({1, 0, 2, 0, 5}) + Bytes{'i', 'm', 'a', 'g', 'e'};
    client.send(Bytes(upload.begin(), upload.begin() + 7));
    client.send(Bytes(upload.begin() + 7, upload.begin() + 22));
    EXPECT_EQ(client.read(28), words({1, 1, 1, 0, 0, 1, 10}));
    client.send(Bytes(upload.begin() + 22, upload.end()));
    EXPECT_EQ(client.read(28 + 20 + 28),
              words({1, 1, 1, 0, 0, 1, 100}) + words({1, 1, 2, 0, 0}) + words({1, 1, 1, 0, 0, 2, 0}));
    EXPECT_EQ(iup.seen().uploaded_image, (Bytes{'i', 'm', 'a', 'g', 'e'}));
    EXPECT_EQ(iup.firmware_version(), "2.3.0");

    client.send(words({1, 0, 3, 0, 0}));
    EXPECT_EQ(client.read(20), words({1, 1, 3, 0, 0}));
    EXPECT_EQ(iup.firmware_version(), "2.4.0");
    EXPECT_EQ(iup.seen().upgrades, 1u);
    client.send(words({1, 0, 5, 0, 0}));
    EXPECT_EQ(client.read(404), words({1, 1, 5, 0, 0}) + field("MRV4-PT") + field("2.4.0") + field("MRV4"));
    // The upload was used up: another upgrade has nothing to install.
    client.send(words({1, 0, 3, 0, 0}));
    EXPECT_EQ(client.read(20), words({1, 1, 3, 3, 0}));
}

TEST_F(IupTest, ARefusedUpgradeKeepsTheFirmware) {
    emulator_->iup().set_upgrade_status(3);
    RawClient client = connect();
    client.send(words({1, 0, 2, 0, 0}) + words({1, 0, 3, 0, 0}));  // an empty image, then the upgrade
    EXPECT_EQ(client.read(40), words({1, 1, 2, 0, 0}) + words({1, 1, 3, 3, 0}));
    EXPECT_EQ(emulator_->iup().firmware_version(), "2.3.0");
    EXPECT_EQ(emulator_->iup().seen().upgrades, 0u);
}

TEST_F(IupTest, BytesThatCannotBeFollowedCloseTheConnection) {
    struct Case {
        const char* name;
        Bytes sent;
        Bytes answer;
    };
    const Case cases[] = {
        {"not the protocol", words({2, 0, 0, 0, 0}), {}},
        {"an image over the limit", words({1, 0, 2, 0, kIupLargestImage + 1}), words({1, 1, 2, 2, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client = connect();
        client.send(c.sent);
        if (!c.answer.empty()) {
            EXPECT_EQ(client.read(c.answer.size()), c.answer);
        }
        EXPECT_FALSE(client.read(1));  // end of stream
    }
    EXPECT_TRUE(emulator_->iup().wait_until([](const IupSeen& s) { return s.connections_open == 0; }, kPatience));
}

TEST_F(IupTest, ASilentTrackerReadsButNeverAnswers) {
    emulator_->iup().set_silent(true);
    RawClient client = connect();
    client.send(words({1, 0, 1, 0, 0}));
    ASSERT_TRUE(emulator_->iup().wait_until([](const IupSeen& s) { return s.commands.size() == 1; }, kPatience));
    EXPECT_TRUE(client.silent_for(milliseconds(200)));
}

}  // namespace
}  // namespace irvos::testing::emulator_test
