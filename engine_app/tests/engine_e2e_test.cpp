// The whole stack end to end: the simulated USB tracker, irvosusbd and irvos-engine with its
// signed platform module, reached by clients on the engine's local service socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "engine_app/tests/engine_stack.h"
#include "platform/ws_srv/tests/raw_ws_client.h"
#include "testing/engine_client/engine_client.h"

namespace irvos::engine::testing {
namespace {

using irvos::ws_srv::testing::RawWsClient;

using irvos::testing::EngineClient;
using irvos::testing::EngineMessage;
using namespace std::chrono_literals;

// Reads the subscription connection until a message of `type` comes.
std::optional<EngineMessage> next_of(EngineClient& client, vysp_op_type_t type,
                                     std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<EngineMessage> message = client.next_data(1s);
        if (message.has_value() && message->type == type) return message;
        if (!message.has_value() && client.subscriptions().closed()) break;
    }
    return std::nullopt;
}

// The first gaze point time-stamped at `since` or later.
std::optional<EngineMessage> gaze_since(EngineClient& client, int64_t since) {
    std::optional<EngineMessage> gaze;
    do {
        gaze = next_of(client, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT);
    } while (gaze.has_value() && gaze->gaze.timestamp_us < since);
    return gaze;
}

std::optional<EngineMessage> next_change(EngineClient& client, vysp_list_change_t change) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<EngineMessage> message = next_of(client, VYSP_OP_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE, 30s);
        if (!message.has_value()) break;
        if (message->change.change == change && std::string(message->change.url) == kUrl) return message;
    }
    return std::nullopt;
}

// The device list once the engine's device manager has the tracker, ready.
std::optional<EngineMessage> listed_devices(EngineClient& client) {
    std::optional<EngineMessage> listed;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((listed = client.list_devices()).has_value() &&
           (listed->devices.empty() || listed->devices[0].readiness != VYSP_DEVICE_READINESS_READY) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    return listed;
}

// A time stamp on the system clock: the tracker's own clock runs a day ahead.
::testing::AssertionResult mapped(int64_t timestamp_us) {
    const int64_t off = timestamp_us - system_now_us();
    if (off > -10'000'000 && off < 1'000'000) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "time stamp " << timestamp_us << " is " << off << " us off the system clock";
}

class EngineEndToEnd : public ::testing::Test {
protected:
    void start_all() {
        std::string error;
        ASSERT_TRUE(stack_.start_tracker(&error)) << error;
        ASSERT_TRUE(stack_.start_engine(&error)) << error;
    }
    // A client for the device, its gaze started.
    void start_gaze(EngineClient& client) {
        EngineClient lister;
        ASSERT_TRUE(lister.connect());
        ASSERT_TRUE(lister.initialize("").has_value());
        const std::optional<EngineMessage> listed = listed_devices(lister);
        ASSERT_TRUE(listed.has_value() && !listed->devices.empty()) << stack_.lines();
        ASSERT_TRUE(client.connect());
        std::optional<EngineMessage> initialized = client.initialize(kUrl);
        ASSERT_TRUE(initialized.has_value()) << stack_.lines();
        ASSERT_EQ(initialized->op_error, VYSP_OP_ERROR_NO_ERROR) << stack_.lines();
        std::optional<EngineMessage> started = client.start_gaze();
        ASSERT_TRUE(started.has_value());
        ASSERT_EQ(started->op_error, VYSP_OP_ERROR_NO_ERROR) << stack_.lines();
    }
    // A connection of a page on localhost to the web socket in `mode`, and its client id (-1 when
    // none could be had).
    std::pair<std::unique_ptr<RawWsClient>, int32_t> page_connection(uint32_t mode) {
        std::unique_ptr<RawWsClient> made;
        std::optional<int32_t> id;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!id.has_value() && std::chrono::steady_clock::now() < deadline) {
            made = std::make_unique<RawWsClient>(stack_.web_socket_port(), "https://localhost");
            if (made->upgraded()) id = made->greet(mode, 0);
            if (!id.has_value()) std::this_thread::sleep_for(100ms);
        }
        return {std::move(made), id.value_or(-1)};
    }
    // A page on localhost initialized for the tracker, its gaze started.
    struct Page {
        std::unique_ptr<RawWsClient> subscriptions;
        int32_t subscription_id = -1;
        std::unique_ptr<RawWsClient> commands;
        int32_t command_id = -1;
    };
    void open_page_with_gaze(Page& page);

    EngineStack stack_;
};

TEST_F(EngineEndToEnd, AClientListsTheTrackerAndReceivesGazeAndHeadPoseOnTheSystemClock) {
    start_all();
    EngineClient engine;
    ASSERT_TRUE(engine.connect());
    ASSERT_EQ(engine.initialize("")->op_error, VYSP_OP_ERROR_NO_ERROR);
    const std::optional<EngineMessage> listed = listed_devices(engine);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->devices.size(), 1u) << stack_.lines();
    EXPECT_STREQ(listed->devices[0].url, kUrl);
    EXPECT_STREQ(listed->devices[0].serial_number, kSerial);

    EngineClient device;
    start_gaze(device);
    ASSERT_EQ(device.start_head_pose()->op_error, VYSP_OP_ERROR_NO_ERROR) << stack_.lines();
    // Until the module's first time-synchronisation reply, samples carry the tracker's own
    // clock; from then on every one is on the system clock.
    std::optional<EngineMessage> gaze;
    do {
        gaze = next_of(device, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT);
    } while (gaze.has_value() && !mapped(gaze->gaze.timestamp_us));
    ASSERT_TRUE(gaze.has_value()) << stack_.lines();
    for (int more = 0; more < 10; ++more) {
        gaze = next_of(device, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT);
        ASSERT_TRUE(gaze.has_value());
        EXPECT_TRUE(mapped(gaze->gaze.timestamp_us));
    }
    // The first records of a new subscription may carry no time yet.
    std::optional<EngineMessage> pose;
    do {
        pose = next_of(device, VYSP_OP_TYPE_SUBSCRIPTION_HEADPOSE);
    } while (pose.has_value() && pose->head_pose.timestamp_us == 0);
    ASSERT_TRUE(pose.has_value()) << stack_.lines();
    EXPECT_TRUE(mapped(pose->head_pose.timestamp_us));
}

TEST_F(EngineEndToEnd, SettingTheActiveProfileAppliesThatProfilesStoredCalibrationOnTheTracker) {
    const std::vector<uint8_t> first = calibration_blob(0.25F);
    const std::vector<uint8_t> second = calibration_blob(0.75F);
    PersistenceManager& database = stack_.database();
    ASSERT_NE(database.setSelectedDisplayForTracker(kSerial, kDisplayId, 527, 296, 0.0F), 0);
    ASSERT_NE(database.createProfile("Ada", 0), 0);
    ASSERT_NE(database.createProfile("Bo", 1), 0);
    ASSERT_NE(database.setCalibrationFor("Ada", 0, kSerial, kDisplayId, first), 0);
    ASSERT_NE(database.setCalibrationFor("Bo", 1, kSerial, kDisplayId, second), 0);
    ASSERT_NE(database.setActiveProfile(Profile("Ada", 0)), 0);
    // Opened up by someone: the engine takes it back to the endpoint group's access.
    const std::filesystem::path file = stack_.run_dir() / "support" / "Irvos" / "Preferences" / "profiles.sqlite3";
    std::filesystem::permissions(file, std::filesystem::perms::all);

    start_all();
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write);
    // Set up at start-up, before the run loop.
    const std::string applied_first = std::string("Setting calibration for Profile: Ada - 0, ET: ").append(kSerial).append(", Display: 1.");
    const auto& lines = stack_.line_list();
    const auto at = std::find(lines.begin(), lines.end(), applied_first);
    ASSERT_NE(at, lines.end()) << stack_.lines();
    EXPECT_EQ(std::find(lines.begin(), at, "starting runloop"), at);
    EXPECT_EQ(stack_.emulator().state().calibration, first);

    EngineClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.initialize("")->op_error, VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(client.set_current_profile("Bo", 1)->op_error, VYSP_OP_ERROR_NO_ERROR) << stack_.lines();
    ASSERT_TRUE(stack_.wait_for_line(std::string("Setting calibration for Profile: Bo - 1, ET: ") + kSerial +
                                     ", Display: 1."))
        << stack_.lines();
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until(
        [&] { return stack_.emulator().state().calibration == second; }));
    const std::optional<EngineMessage> current = client.get_current_profile();
    ASSERT_TRUE(current.has_value() && current->profile.has_value());
    EXPECT_STREQ(current->profile->name, "Bo");
    EXPECT_EQ(current->profile->correction, 1u);
}

TEST_F(EngineEndToEnd, ANewerFirmwarePackageInTheFirmwareFolderIsAppliedOnConnect) {
    const std::vector<uint8_t> image = stack_.add_firmware_package("1.1");
    start_all();
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return stack_.sim().firmware_image() == image; },
                                                          30'000))
        << stack_.lines();
    // Connected afterwards: a client gets its gaze.
    EngineClient device;
    start_gaze(device);
    EXPECT_TRUE(next_of(device, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT).has_value()) << stack_.lines();
}

TEST_F(EngineEndToEnd, WebSocketsStoredAsFalseLeaveEveryClientPortClosedWhileTrackersAreStillSetUp) {
    ASSERT_TRUE(stack_.database().setFeatureEnabled("web_sockets", false));
    start_all();
    EXPECT_TRUE(stack_.wait_for_line("Web sockets disabled.")) << stack_.lines();
    EXPECT_TRUE(stack_.wait_for_line(std::string("Setting up connected tracker ").append(kUrl))) << stack_.lines();
    EXPECT_TRUE(stack_.wait_for_line("Eye tracker has no set display area")) << stack_.lines();
    EngineClient client;
    EXPECT_FALSE(client.connect(1s));
    EXPECT_FALSE(std::filesystem::exists(stack_.run_dir() / "veyraservices"));
    EXPECT_FALSE(loopback_port_open(stack_.web_socket_port()));
    EXPECT_FALSE(std::filesystem::exists(stack_.engine_dir() / "ssl" / "key.pem"));
}

TEST_F(EngineEndToEnd, WhenTheUsbServiceRestartsTheDeviceGoesAndComesBackForSubscribedClients) {
    start_all();
    EngineClient watcher;
    ASSERT_TRUE(watcher.connect());
    ASSERT_EQ(watcher.initialize("")->op_error, VYSP_OP_ERROR_NO_ERROR);
    ASSERT_EQ(watcher.start_device_list_changes()->op_error, VYSP_OP_ERROR_NO_ERROR);
    EngineClient device;
    start_gaze(device);
    ASSERT_TRUE(next_of(device, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT).has_value()) << stack_.lines();

    ASSERT_TRUE(stack_.stop_usb_service());
    ASSERT_TRUE(next_change(watcher, VYSP_LIST_CHANGE_REMOVED).has_value()) << stack_.lines();
    std::string error;
    ASSERT_TRUE(stack_.start_usb_service(&error)) << error;
    ASSERT_TRUE(next_change(watcher, VYSP_LIST_CHANGE_ADDED).has_value()) << stack_.lines();

    // Gaze comes again for the client that stayed subscribed, with fresh time stamps.
    const std::optional<EngineMessage> gaze = gaze_since(device, system_now_us());
    ASSERT_TRUE(gaze.has_value()) << stack_.lines();
    EXPECT_TRUE(mapped(gaze->gaze.timestamp_us));
}

// One request frame, made by the vysp builders, `count` times over.
template <class Build>
std::vector<uint8_t> frames(Build build, int count) {
    alignas(16) unsigned char buffer[1024];
    vysp_context_t* context = nullptr;
    vysp_context_create(&context, buffer, sizeof buffer, nullptr, nullptr);
    std::vector<uint8_t> bytes;
    auto collect = [](const void* data, size_t size, void* out) {
        auto* all = static_cast<std::vector<uint8_t>*>(out);
        all->insert(all->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    };
    for (int i = 0; i < count; ++i) build(context, static_cast<uint32_t>(i + 100), +collect, &bytes);
    vysp_context_destroy(context);
    return bytes;
}

void EngineEndToEnd::open_page_with_gaze(Page& page) {
    std::tie(page.subscriptions, page.subscription_id) = page_connection(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS);
    ASSERT_GE(page.subscription_id, 0) << stack_.lines();
    std::tie(page.commands, page.command_id) = page_connection(TRANSPORT_MODE_SERVICE_COMMANDS);
    ASSERT_GE(page.command_id, 0) << stack_.lines();
    const auto initialize = [&](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
        return vysp_request_initialize(c, id, kUrl, static_cast<uint32_t>(page.subscription_id), s, u);
    };
    ASSERT_TRUE(page.commands->send(frames(initialize, 1)));
    ASSERT_TRUE(page.commands->next().has_value()) << stack_.lines();
    ASSERT_TRUE(page.commands->send(frames(vysp_request_gaze_point_start, 1)));
    ASSERT_TRUE(page.commands->next().has_value()) << stack_.lines();
}

// A client that asks and asks and reads none of the answers fills its connection and then its
// queue in the engine: the engine drops it, and serves the other clients all the while, however
// long a send may wait for a peer.
TEST_F(EngineEndToEnd, AClientThatStopsReadingIsDroppedWhileTheOthersAreServed) {
    setenv("IRVOS_TRANSPORT_SEND_STALL_MS", "86400000", 1);  // for the engine: a day
    std::string error;
    ASSERT_TRUE(stack_.start_tracker(&error)) << error;
    const bool started = stack_.start_engine(&error);
    unsetenv("IRVOS_TRANSPORT_SEND_STALL_MS");
    ASSERT_TRUE(started) << error;
    EngineClient reader;
    start_gaze(reader);
    ASSERT_TRUE(next_of(reader, VYSP_OP_TYPE_SUBSCRIPTION_GAZE_POINT).has_value()) << stack_.lines();

    EngineClient stalled;
    ASSERT_TRUE(stalled.connect());
    ASSERT_EQ(stalled.initialize("")->op_error, VYSP_OP_ERROR_NO_ERROR);
    const std::vector<uint8_t> requests = frames(vysp_request_list_devices, 500);
    bool dropped = false;
    for (int batch = 0; batch < 40 && !dropped; ++batch) {
        if (!stalled.commands().send(requests)) break;
        dropped = stack_.wait_for_line("takes no data", EngineStack::Match::kContains, 200ms);
    }
    ASSERT_TRUE(dropped || stack_.wait_for_line("takes no data", EngineStack::Match::kContains)) << stack_.lines();
    const std::string gone = "Client " + std::to_string(stalled.commands().id()) + " disconnected for server 2";
    EXPECT_TRUE(stack_.wait_for_line(gone)) << stack_.lines();

    const std::optional<EngineMessage> listed = reader.list_devices();
    ASSERT_TRUE(listed.has_value()) << stack_.lines();
    EXPECT_EQ(listed->devices.size(), 1u);
    EXPECT_TRUE(gaze_since(reader, system_now_us()).has_value()) << stack_.lines();
}

// Bytes that are no frame end the client in the engine, and its connection with it: later
// writes find it closed instead of filling the engine's output with one line each.
TEST_F(EngineEndToEnd, TheConnectionOfAClientTheEngineEndedIsClosed) {
    start_all();
    EngineClient bad;
    ASSERT_TRUE(bad.connect());
    ASSERT_EQ(bad.initialize("")->op_error, VYSP_OP_ERROR_NO_ERROR);
    const int bad_id = bad.commands().id();
    const std::string junk("vysp\x04\x00\x00\x00\x72\x79\x73\x70junk", 16);
    ASSERT_TRUE(bad.commands().send(std::vector<uint8_t>(junk.begin(), junk.end())));
    EXPECT_FALSE(bad.commands().next(20s).has_value());
    EXPECT_TRUE(bad.commands().closed()) << stack_.lines();
    ASSERT_TRUE(stack_.wait_for_line("Error 7 from vys_on_data")) << stack_.lines();
    EXPECT_EQ(stack_.lines().find("Command client " + std::to_string(bad_id) + " could not be found!"),
              std::string::npos)
        << stack_.lines();

    EngineClient good;
    ASSERT_TRUE(good.connect());
    ASSERT_EQ(good.initialize("")->op_error, VYSP_OP_ERROR_NO_ERROR) << stack_.lines();
}

// An initialize the engine refuses is answered, and then the engine closes the client's command
// connection at once, as for every client it ends, without waiting for the client to write
// again: on the local socket (a device it does not have, a subscription connection that is not
// there) and on the web socket.
TEST_F(EngineEndToEnd, AClientWhoseInitializeWasRefusedGetsItsAnswerAndThenItsConnectionIsClosed) {
    std::string error;
    ASSERT_TRUE(stack_.start_engine(&error)) << error;
    const std::string unknown = "irvos-itp://IRVOS-MRV40-000000999";
    {
        EngineClient refused;
        ASSERT_TRUE(refused.connect());
        const std::optional<EngineMessage> answer = refused.initialize(unknown);
        ASSERT_TRUE(answer.has_value()) << stack_.lines();
        EXPECT_EQ(answer->op_error, VYSP_OP_ERROR_OPERATION_FAILED);
        EXPECT_FALSE(refused.commands().next(20s).has_value());
        EXPECT_TRUE(refused.commands().closed()) << stack_.lines();
    }
    {
        EngineClient unlinked;
        ASSERT_TRUE(unlinked.connect());
        const auto no_such_subscription = [](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
            return vysp_request_initialize(c, id, "", 4000, s, u);
        };
        ASSERT_TRUE(unlinked.commands().send(frames(no_such_subscription, 1)));
        const std::optional<EngineMessage> answer = unlinked.commands().next(20s);
        ASSERT_TRUE(answer.has_value()) << stack_.lines();
        EXPECT_EQ(answer->op_error, VYSP_OP_ERROR_OPERATION_FAILED);
        EXPECT_FALSE(unlinked.commands().next(20s).has_value());
        EXPECT_TRUE(unlinked.commands().closed()) << stack_.lines();
    }
    // A page on localhost: its subscription connection first, then its command connection.
    auto [subscriptions, subscription_id] = page_connection(TRANSPORT_MODE_SERVICE_SUBSCRIPTIONS);
    ASSERT_GE(subscription_id, 0) << stack_.lines();
    auto [commands, command_id] = page_connection(TRANSPORT_MODE_SERVICE_COMMANDS);
    ASSERT_GE(command_id, 0) << stack_.lines();
    const auto initialize = [&](vysp_context_t* c, uint32_t id, vysp_send_func_t s, void* u) {
        return vysp_request_initialize(c, id, unknown.c_str(), static_cast<uint32_t>(subscription_id), s, u);
    };
    ASSERT_TRUE(commands->send(frames(initialize, 1)));
    const std::optional<RawWsClient::Bytes> answer = commands->next();
    ASSERT_TRUE(answer.has_value()) << stack_.lines();
    alignas(16) unsigned char buffer[1024];
    vysp_context_t* codec = nullptr;
    ASSERT_EQ(vysp_context_create(&codec, buffer, sizeof buffer, nullptr, nullptr), VYSP_ERROR_NO_ERROR);
    std::optional<vysp_message_t> decoded;
    vysp_parse_message(codec, answer->data(), answer->size(), [](const vysp_message_t* m, void* out) {
        *static_cast<std::optional<vysp_message_t>*>(out) = *m;
    }, &decoded);
    vysp_context_destroy(codec);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->type, VYSP_OP_TYPE_RESPONSE_INITIALIZE);
    EXPECT_EQ(decoded->payload.result.op_error, VYSP_OP_ERROR_OPERATION_FAILED);
    EXPECT_TRUE(commands->closed_by_server()) << stack_.lines();
}

// A link, a FIFO, a folder or another file at the service socket's path is not the engine's to
// remove. The engine says once what is in the way, looks again every second without a word,
// speaks again only when something else is in the way, and listens once the path is free; what
// stood there is left as it was.
TEST_F(EngineEndToEnd, AnObstacleAtTheServiceSocketsPathIsNamedOnceAndTheEngineListensOnceItIsGone) {
    namespace fs = std::filesystem;
    const fs::path socket = stack_.run_dir() / "veyraservices";
    const fs::path staged = stack_.run_dir() / "next-obstacle";
    const fs::path elsewhere = stack_.run_dir() / "someone-elses-file";
    std::ofstream(elsewhere) << "kept";
    ASSERT_EQ(::link(elsewhere.c_str(), socket.c_str()), 0);
    std::string error;
    ASSERT_TRUE(stack_.start_engine(&error)) << error;

    const std::string prefix = "The service socket " + socket.string() + " cannot be made: ";
    const std::string suffix = " is in the way. It is left alone; the engine listens once it is gone.";
    const struct {
        std::string what;
        std::function<void(const fs::path&)> make;  // none: there from the start
    } obstacles[] = {
        {"a hard link (a file of 2 names)", nullptr},
        {"a symbolic link", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const auto& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.what);
        if (obstacle.make) {
            // One obstacle takes the other's place at once: the path is never free meanwhile.
            obstacle.make(staged);
            ASSERT_EQ(::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, socket.c_str(), RENAME_EXCHANGE), 0);
            fs::remove_all(staged);
        }
        ASSERT_TRUE(stack_.wait_for_line(prefix + obstacle.what + suffix, EngineStack::Match::kWhole, 10s))
            << stack_.lines();
        if (!obstacle.make) std::this_thread::sleep_for(2500ms);  // looked at twice more, quietly
    }
    EXPECT_EQ(fs::symlink_status(socket).type(), fs::file_type::directory);
    fs::remove(socket);
    ASSERT_TRUE(stack_.wait_for_line("The service socket " + socket.string() + " is no longer in the way; listening.",
                                     EngineStack::Match::kWhole, 10s))
        << stack_.lines();
    EngineClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_EQ(client.initialize("")->op_error, VYSP_OP_ERROR_NO_ERROR) << stack_.lines();
    ASSERT_TRUE(stack_.wait_for_line("connected for server 2", EngineStack::Match::kContains)) << stack_.lines();

    const std::vector<std::string>& lines = stack_.line_list();
    for (const auto& obstacle : obstacles) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), prefix + obstacle.what + suffix), 1) << stack_.lines();
    }
    const auto started = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Started listening for socket connections!") != std::string::npos;
    });
    EXPECT_EQ(started, 1) << stack_.lines();
    EXPECT_EQ(stack_.lines().find("TRANSPORT_ERROR"), std::string::npos) << stack_.lines();
    std::string kept;
    std::ifstream(elsewhere) >> kept;
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(fs::hard_link_count(elsewhere), 1u);
}

// While something else holds the service socket's path, no socket server runs its passes; a page
// on the web socket that leaves meanwhile is cleaned up all the same: its gaze ends at the tracker.
TEST_F(EngineEndToEnd, APageThatLeavesWhileTheServiceSocketsPathIsBlockedIsCleanedUp) {
    const std::filesystem::path socket = stack_.run_dir() / "veyraservices";
    ASSERT_EQ(::mkfifo(socket.c_str(), 0600), 0);
    start_all();
    ASSERT_TRUE(stack_.wait_for_line("The service socket " + socket.string() + " cannot be made: a FIFO",
                                     EngineStack::Match::kContains, 10s))
        << stack_.lines();
    ASSERT_TRUE(stack_.wait_for_line(std::string("Setting up connected tracker ").append(kUrl),
                                     EngineStack::Match::kContains))
        << stack_.lines();
    Page page;
    ASSERT_NO_FATAL_FAILURE(open_page_with_gaze(page));
    ASSERT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return stack_.emulator().subscribers(1280) == 1; },
                                                          10'000))
        << stack_.lines();

    page = Page{};
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return stack_.emulator().subscribers(1280) == 0; },
                                                          10'000))
        << "gaze for a page that left\n"
        << stack_.lines();
}

// A page on the web socket that leaves is ended at once, not at the local socket server's next
// pass: nothing more is sent to it once its disconnection is reported, so the engine writes no
// line for each sample it could no longer send, and its gaze ends at the tracker.
TEST_F(EngineEndToEnd, APageThatLeavesIsEndedAtOnce) {
    start_all();
    ASSERT_TRUE(stack_.wait_for_line(std::string("Setting up connected tracker ").append(kUrl),
                                     EngineStack::Match::kContains))
        << stack_.lines();
    Page page;
    ASSERT_NO_FATAL_FAILURE(open_page_with_gaze(page));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(page.subscriptions->next().has_value()) << "no gaze\n" << stack_.lines();

    const int32_t ids[] = {page.subscription_id, page.command_id};
    page = Page{};  // the page leaves: both its connections close
    for (const int32_t id : ids) {
        ASSERT_TRUE(stack_.wait_for_line("Client " + std::to_string(id) + " disconnected for server 1"))
            << stack_.lines();
    }
    const size_t gone = stack_.line_list().size();
    // Longer than the socket server waits between two passes.
    stack_.wait_for_line("(a line the engine never prints)", EngineStack::Match::kWhole, 2s);
    const std::vector<std::string>& lines = stack_.line_list();
    const auto unsent = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(gone), lines.end(),
                                      [](const std::string& line) { return line.find("Sent data size") != line.npos; });
    EXPECT_EQ(unsent, 0) << "samples sent to a page that left\n" << stack_.lines();
    EXPECT_TRUE(irvos::testing::UsbTrackerSim::wait_until([&] { return stack_.emulator().subscribers(1280) == 0; },
                                                          10'000))
        << stack_.lines();
}

}  // namespace
}  // namespace irvos::engine::testing
