// Tracker objects against the tracker emulator on its local socket and on loopback TCP: found and
// connected by the local search, the program asking for an address, the retry of a refused
// connection, and one tracker under two addresses merging into one object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "research/internal/browsers.h"
#include "research/internal/clock.h"
#include "research/internal/eyetracker_cache.h"
#include "research/tests/library_fixture.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::research::testing {
namespace {

using irvos::testing::EntryKind;
using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;
using irvos::testing::Way;

// The tests run the library against real sockets: an emulated tracker on the local socket or on
// loopback TCP, a peer that hangs up, or addresses where nothing answers. An emulator is started
// before the library, and a handle then comes from a search, whose success is seen in the log, or
// from asking for an address. Connecting, losing and letting go happen on the library's own
// threads, so their effects are awaited with wait_for_line and eventually. Tests that use TCP have
// addresses of their own, so they do not meet each other's trackers. The library has to stop
// before its emulator goes.
constexpr const char* kSerial = "MRV40-000000038";

std::string property(IrvosResearchEyeTracker eyetracker, int32_t id) {
    // Starts as "?", so a read that fails without writing gives a text that no expected value
    // equals.
    char value[IRVOS_RESEARCH_PROPERTY_SIZE] = "?";
    EXPECT_EQ(qalvo_get_property(eyetracker, id, value), QALVO_STATUS_OK);
    return value;
}

// Lists the connected trackers in two calls, first the count and then the handles.
std::vector<IrvosResearchEyeTracker> connected() {
    size_t count = 0;
    eyetrackercache_get_eyetrackers(nullptr, 0, &count);
    std::vector<IrvosResearchEyeTracker> handles(count);
    eyetrackercache_get_eyetrackers(handles.data(), handles.size(), &count);
    // The number may change between the two calls. With 1 counted and 2 there now, the vector
    // stays at 1; with 2 counted and 1 left, it shrinks to 1, so no empty handle is returned.
    handles.resize(count < handles.size() ? count : handles.size());
    return handles;
}

// A TCP peer on the tracker port that takes each connection and closes it at once.
class ClosingPeer {
public:
    // A constructor cannot use ASSERT, so a failure to bind or listen is only kept in listening_,
    // which a test has to check before it relies on the peer.
    explicit ClosingPeer(const char* address) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        // The peer closes first, so its side of each connection lingers for a while. Without this
        // option a new bind to the same address and port could fail in that time.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(4455);
        inet_pton(AF_INET, address, &where.sin_addr);
        // Once listen has succeeded the system queues connections by itself, so a client may
        // connect before the thread below has reached its first accept.
        listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(fd_, 8) == 0;
        if (listening_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    // The thread is joined before the socket is closed; the other way round it could poll a
    // descriptor number that has since been given to something else. If the peer never listened
    // there is no thread to join.
    ~ClosingPeer() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        close(fd_);
    }
    bool listening() const { return listening_; }
    int accepted() const { return accepted_.load(); }

private:
    void serve() {
        while (!stop_.load()) {
            pollfd entry{fd_, POLLIN, 0};
            // The wait ends after 20 ms at the latest, so stop_ is noticed soon even when nobody
            // connects. A timeout and an error both lead back to the stop test.
            if (poll(&entry, 1, 20) <= 0) {
                continue;
            }
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Counted before the close, so a client that has seen its connection end is
                // already included in accepted().
                accepted_.fetch_add(1);
                close(client);
            }
        }
    }

    int fd_ = -1;
    bool listening_ = false;
    // Written by the destructor and read by the serving thread, hence atomic; accepted_ crosses
    // between threads the other way.
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Leaves starting the library to each test, because some need a tracker, a list file or a peer in
// place beforehand.
class ResearchTrackerTest : public ResearchLibraryTest {
protected:
    void TearDown() override {
        ResearchLibraryTest::TearDown();  // the library stops before the emulator goes
        emulator_.reset();
    }

    // Sets up the emulator but not the library. Either way in can be left out: false for the local
    // socket, an empty address for TCP.
    void start_emulator(bool unix_socket, const std::string& tcp_address) {
        TrackerEmulatorConfig config;
        config.serial = kSerial;
        config.firmware_version = "2.7.1";
        config.unix_socket = unix_socket;
        config.tcp_address = tcp_address;
        emulator_ = std::make_unique<TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
    }

    std::unique_ptr<TrackerEmulator> emulator_;
};

TEST_F(ResearchTrackerTest, ALocalTrackerIsFoundAndConnected) {
    start_emulator(true, "");
    start();
    const std::string line = "Local browser found and connected to irvos-itp://IRVOS-MRV40-000000038 (MRV40-000000038)";
    ASSERT_TRUE(log().wait_for_line(line)) << log().all();
    // wait_for_line tells only that the text has come, so the lines are searched again for the
    // source and level it was logged with.
    for (const LogLine& seen : log().lines()) {
        if (seen.text == line) {
            EXPECT_EQ(seen.source, IRVOS_RESEARCH_LOG_SOURCE_RESEARCH_LAYER);
            EXPECT_EQ(seen.level, IRVOS_RESEARCH_LOG_LEVEL_INFORMATION);
        }
    }
    const std::vector<IrvosResearchEyeTracker> found = connected();
    ASSERT_EQ(found.size(), 1u);
    IrvosResearchEyeTracker eyetracker = found[0];
    EXPECT_EQ(property(eyetracker, IRVOS_RESEARCH_PROPERTY_ADDRESS), "irvos-itp://IRVOS-MRV40-000000038");
    EXPECT_EQ(property(eyetracker, IRVOS_RESEARCH_PROPERTY_SERIAL_NUMBER), kSerial);
    EXPECT_EQ(property(eyetracker, IRVOS_RESEARCH_PROPERTY_MODEL), "MRV40");
    EXPECT_EQ(property(eyetracker, IRVOS_RESEARCH_PROPERTY_FIRMWARE_VERSION), "2.7.1");
    char value[IRVOS_RESEARCH_PROPERTY_SIZE];
    // The handle is valid here, so the refusal is due to the property number alone.
    EXPECT_EQ(qalvo_get_property(eyetracker, 5, value), QALVO_STATUS_INVALID_PARAMETER);
    IrvosResearchCapabilities capabilities = 0;
    ASSERT_EQ(qalvo_get_capabilities(eyetracker, &capabilities), QALVO_STATUS_OK);
    EXPECT_NE(capabilities & IRVOS_RESEARCH_CAPABILITY_GAZE_DATA_STREAM, 0u) << capabilities;
    EXPECT_NE(capabilities & IRVOS_RESEARCH_CAPABILITY_SCREEN_BASED_CALIBRATION, 0u) << capabilities;

    // Asked for by the program, the same object answers.
    IrvosResearchEyeTracker asked = nullptr;
    // The closing slash is not part of the address the search logged, yet it must lead to the same
    // object and not to a second one.
    EXPECT_EQ(qalvo_get_eyetracker("irvos-itp://IRVOS-MRV40-000000038/", &asked), QALVO_STATUS_OK) << log().all();
    EXPECT_EQ(asked, eyetracker);
}

TEST_F(ResearchTrackerTest, ARefusedConnectionIsTriedOnceMoreAfter200Ms) {
    ClosingPeer peer("127.78.38.11");
    ASSERT_TRUE(peer.listening());
    start();
    // Starts as a non-null value, so the null check below proves that a failed call clears the
    // handle.
    IrvosResearchEyeTracker eyetracker = reinterpret_cast<IrvosResearchEyeTracker>(&peer);
    const int64_t asked_ms = get_time_ms();
    EXPECT_EQ(qalvo_get_eyetracker("iet-tcp://127.78.38.11", &eyetracker), QALVO_STATUS_VY_CONNECTION_FAILED)
        << log().all();
    // Only a lower bound: the pause between the two attempts must have passed, while the attempts
    // themselves add a time that varies.
    EXPECT_GE(get_time_ms() - asked_ms, kCreateRetryDelayMs);
    EXPECT_EQ(eyetracker, nullptr);
    // The first attempt and exactly one more.
    EXPECT_EQ(peer.accepted(), 2);
    EXPECT_TRUE(log().wait_for_line("Failed to connect to iet-tcp://127.78.38.11 Error: QALVO_STATUS_VY_CONNECTION_FAILED"))
        << log().all();
}

TEST_F(ResearchTrackerTest, ASilentAddressAnswersConnectionFailedAndNoHandle) {
    start();
    IrvosResearchEyeTracker eyetracker = nullptr;
    EXPECT_EQ(qalvo_get_eyetracker("iet-tcp://127.78.38.13", &eyetracker), QALVO_STATUS_VY_CONNECTION_FAILED);
    EXPECT_EQ(eyetracker, nullptr);
    // An object whose connection never came about must not be listed among the connected trackers.
    EXPECT_TRUE(connected().empty());
}

TEST_F(ResearchTrackerTest, OtherCreationErrorsAreNotTriedAgain) {
    // Without a local socket the local search cannot find this tracker, so it adds no request 1000
    // of its own to the count at the end.
    start_emulator(false, "127.78.38.12");
    // The tracker refuses the protocol version: the device cannot be made, for another reason
    // than a failed connection.
    irvos::testing::OperationFault refused;
    refused.status = 0x20000500;
    emulator_->set_fault(1000, refused);
    start();
    IrvosResearchEyeTracker eyetracker = nullptr;
    const IrvosResearchStatus status = qalvo_get_eyetracker(emulator_->tcp_url().c_str(), &eyetracker);
    EXPECT_NE(status, QALVO_STATUS_OK);
    EXPECT_NE(status, QALVO_STATUS_VY_CONNECTION_FAILED);
    EXPECT_EQ(eyetracker, nullptr);
    // A second attempt would have sent the request again. This is the emulator's log of requests,
    // not the library's log printed on failure.
    EXPECT_EQ(emulator_->log().count(1000), 1u) << log().all();
}

TEST_F(ResearchTrackerTest, OneTrackerUnderTwoAddressesBecomesOneObjectWithTheNewerAddress) {
    start_emulator(true, "127.78.38.14");
    start();
    // The logged line goes on with the serial number in brackets; the shorter text is enough to
    // match it.
    ASSERT_TRUE(log().wait_for_line("Local browser found and connected to irvos-itp://IRVOS-MRV40-000000038"))
        << log().all();
    IrvosResearchEyeTracker by_socket = nullptr;
    // The search has already connected the tracker, so this yields a handle for the existing
    // object.
    ASSERT_EQ(qalvo_get_eyetracker(emulator_->itp_url().c_str(), &by_socket), QALVO_STATUS_OK);
    // The socket leaves the run folder (its connection stays): the local search no longer reports
    // it, so the object keeps the address it gets next.
    std::filesystem::rename(run_dir() / "IRVOS-MRV40-000000038", folder() / "moved-socket");

    IrvosResearchEyeTracker by_network = nullptr;
    ASSERT_EQ(qalvo_get_eyetracker(emulator_->tcp_url().c_str(), &by_network), QALVO_STATUS_OK) << log().all();
    ASSERT_NE(by_network, nullptr);
    // The program's two handles stay different although the objects behind them have merged, so
    // comparing handles does not tell whether two trackers are the same. The list shows the
    // tracker once, under the older handle.
    EXPECT_NE(by_network, by_socket);
    const std::vector<IrvosResearchEyeTracker> found = connected();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], by_socket);
    // Both handles act on the one object, which holds the newer address.
    for (IrvosResearchEyeTracker handle : {by_socket, by_network}) {
        EXPECT_EQ(property(handle, IRVOS_RESEARCH_PROPERTY_ADDRESS), "iet-tcp://127.78.38.14");
        EXPECT_EQ(property(handle, IRVOS_RESEARCH_PROPERTY_SERIAL_NUMBER), kSerial);
        IrvosResearchCapabilities capabilities = 0;
        EXPECT_EQ(qalvo_get_capabilities(handle, &capabilities), QALVO_STATUS_OK);
        EXPECT_NE(capabilities, 0u);
    }
    // The object opens its device at the new address (its next check, at most 2,000 ms later).
    EXPECT_TRUE(eventually([&] {
        size_t tcp_versions = 0;
        // The emulator also logged this request over the local socket, so only those that came by
        // TCP are counted.
        for (const auto& entry : emulator_->log().requests(1000)) {
            tcp_versions += entry.way == Way::kTcp ? 1 : 0;
        }
        return tcp_versions >= 2;  // the duplicate's device, then the object's own
    })) << log().all();
    // Opening the device at the new address must not bring the duplicate back.
    EXPECT_EQ(connected().size(), 1u);
    EXPECT_EQ(property(by_network, IRVOS_RESEARCH_PROPERTY_ADDRESS), "iet-tcp://127.78.38.14");
}

TEST_F(ResearchTrackerTest, AHandleTheRunningLibraryDidNotMakeIsRefused) {
    start_emulator(true, "");
    start();
    IrvosResearchEyeTracker eyetracker = nullptr;
    ASSERT_EQ(qalvo_get_eyetracker(emulator_->itp_url().c_str(), &eyetracker), QALVO_STATUS_OK) << log().all();
    int not_a_tracker = 0;
    char value[IRVOS_RESEARCH_PROPERTY_SIZE];
    IrvosResearchCapabilities capabilities = 0;
    // The address of a local variable is not null but was never given out. The library has to look
    // a handle up among its own before using it, or it would read this int as a tracker.
    auto* made_up = reinterpret_cast<IrvosResearchEyeTracker>(&not_a_tracker);
    EXPECT_EQ(qalvo_get_property(made_up, 0, value), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_get_capabilities(made_up, &capabilities), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_get_property(nullptr, 0, value), QALVO_STATUS_INVALID_PARAMETER);
    // A handle of a run that ended is gone with it.
    EXPECT_EQ(stop(), QALVO_STATUS_OK);
    // The handle was good until the stop. These two functions answer invalid parameter here, not
    // that the library is not initialized.
    EXPECT_EQ(qalvo_get_property(eyetracker, 0, value), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_get_capabilities(eyetracker, &capabilities), QALVO_STATUS_INVALID_PARAMETER);
}

// Raised by the gaze callback while the test polls it, hence atomic.
std::atomic<int> gaze_samples{0};

void count_gaze(IrvosResearchGazeData*, void*) { gaze_samples.fetch_add(1); }

// No search reports such a tracker again after a loss: the library keeps trying it itself.
TEST_F(ResearchTrackerTest, ATrackerFromTheListOrAskedForIsFoundAgainAfterALoss) {
    // Two ways for a tracker to become known, each with its own address, so a log line of one case
    // cannot satisfy a wait in the other.
    const struct {
        const char* name;
        bool listed;  // in eyetrackers.txt, else asked for by the program
        const char* address;
    } cases[] = {{"listed", true, "127.78.51.1"}, {"asked for", false, "127.78.51.2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = std::string("iet-tcp://") + c.address;
        start_emulator(false, c.address);
        // Written before the library starts, so that the file search finds it. The second case
        // writes an empty list, which removes the first case's address.
        write_tracker_list(c.listed ? url + "\n" : "");
        start();
        IrvosResearchEyeTracker tracker = nullptr;
        if (c.listed) {
            ASSERT_TRUE(log().wait_for_line("File browser found and connected to " + url)) << log().all();
            ASSERT_EQ(connected().size(), 1u);
            tracker = connected()[0];
        } else {
            ASSERT_EQ(qalvo_get_eyetracker(url.c_str(), &tracker), QALVO_STATUS_OK) << log().all();
        }
        gaze_samples.store(0);
        ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker, count_gaze, nullptr), QALVO_STATUS_OK);
        // Gaze has to flow before the loss, otherwise its return would prove nothing.
        ASSERT_TRUE(eventually([] { return gaze_samples.load() >= 5; })) << log().all();

        // Refusing comes before unplugging. In the other order the library could reconnect in
        // between, and the tracker would be back before the test lets it.
        emulator_->refuse_connections();
        emulator_->unplug();
        ASSERT_TRUE(log().wait_for_line("Connection to eye tracker lost " + url)) << log().all();
        emulator_->come_back();
        EXPECT_TRUE(log().wait_for_line("Connection to eye tracker restored " + url)) << log().all();
        // The subscription is not renewed by the test, so 5 samples beyond this value show that
        // the library carried it over to the new connection. With 7 so far, 12 are needed.
        const int before = gaze_samples.load();
        EXPECT_TRUE(eventually([&] { return gaze_samples.load() >= before + 5; })) << "gaze resumes";
        EXPECT_EQ(log().count_containing("failed to connect"), 0u) << "the attempts are not news";
        EXPECT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker, count_gaze), QALVO_STATUS_OK);
        EXPECT_EQ(stop(), QALVO_STATUS_OK);
        emulator_.reset();
        // Each case is a full run of its own: the library stops, then the emulator goes, and the
        // log is emptied last so that the next case counts only its own lines.
        log().clear();
    }
}

// Each object has a thread of its own: addresses that never answered, and that nobody holds, are
// let go again.
TEST_F(ResearchTrackerTest, AddressesThatNeverAnswerLeaveNoObjectsOrThreadsBehind) {
    start();
    std::thread([] {}).join();  // a sanitizer's helper thread, if any, starts with the first one
    // Both baselines are taken after the start, so the threads the library keeps for itself are
    // not mistaken for leftovers.
    const size_t threads_before = thread_count();
    const size_t objects_before = eyetrackercache_size();
    constexpr int kAddresses = 40;
    std::atomic<int> next{1};
    std::atomic<int> refused{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 8; ++i) {
        askers.emplace_back([&] {
            // The shared counter hands each number from 1 to 40 to exactly one of the 8 threads. A
            // thread ends with its first number above 40, so however fast the threads are, every
            // address is asked for once.
            for (int n = next.fetch_add(1); n <= kAddresses; n = next.fetch_add(1)) {
                IrvosResearchEyeTracker tracker = nullptr;
                const std::string url = "iet-tcp://127.78.61." + std::to_string(n);
                refused += qalvo_get_eyetracker(url.c_str(), &tracker) == QALVO_STATUS_VY_CONNECTION_FAILED ? 1 : 0;
            }
        });
    }
    for (std::thread& asker : askers) {
        asker.join();
    }
    // Each of the 40 addresses must have failed as a connection, not with some other error.
    EXPECT_EQ(refused.load(), kAddresses);
    // The objects must be back to the exact number, but the threads only to at most the old one,
    // since a thread counted at the start may have ended in the meantime.
    EXPECT_TRUE(eventually([&] { return eyetrackercache_size() == objects_before && thread_count() <= threads_before; }))
        << eyetrackercache_size() << " objects, " << thread_count() << " threads, " << threads_before << " before";
}

TEST_F(ResearchTrackerTest, NetworkAnnouncementsMakeOnlyABoundedNumberOfObjects) {
    start();
    size_t most = 0;
    for (int n = 1; n <= 100; ++n) {
        const std::string url = "iet-tcp://127.78.62." + std::to_string(n);
        // Hands the address over as the network search would, without a network announcement
        // having to be sent.
        eyetrackercache_create_or_get_by_address_from_browser(url.c_str(), kZeroconfBrowserName);
        // Objects may be let go while the loop runs, so the size after each call is compared; the
        // size at the end alone could miss the peak.
        most = std::max(most, eyetrackercache_size());
    }
    EXPECT_LE(most, kMaxUnansweredAnnouncements);
    // They never answer: once they are let go, the cache is empty again.
    EXPECT_TRUE(eventually([] { return eyetrackercache_size() == 0; }));
}

// Programs list trackers in two calls (the count, then the handles): one that connects in between
// comes last, so it is the one a list of the first count leaves out.
TEST_F(ResearchTrackerTest, ATrackerConnectedBetweenTheCountAndTheHandlesIsLeftOut) {
    start_emulator(false, "127.78.53.1");
    TrackerEmulatorConfig second;
    // A serial number different from the first tracker's, as two addresses with the same one would
    // merge into one object.
    second.serial = "MRV40-000000039";
    second.unix_socket = false;
    second.tcp_address = "127.78.53.2";
    TrackerEmulator later(second);
    std::string error;
    ASSERT_TRUE(later.start(&error)) << error;
    start();
    IrvosResearchEyeTracker first = nullptr;
    ASSERT_EQ(qalvo_get_eyetracker("iet-tcp://127.78.53.1", &first), QALVO_STATUS_OK) << log().all();
    uint64_t count = 0;
    ASSERT_EQ(qalvo_find_all_eyetrackers(nullptr, 0, &count), QALVO_STATUS_OK);
    // Both emulators are running, but only the tracker that was asked for is connected and
    // counted.
    ASSERT_EQ(count, 1u);
    IrvosResearchEyeTracker connected_later = nullptr;
    ASSERT_EQ(qalvo_get_eyetracker("iet-tcp://127.78.53.2", &connected_later), QALVO_STATUS_OK) << log().all();
    // Room for the 1 tracker of the first count, although 2 are connected by now.
    std::vector<IrvosResearchEyeTracker> handles(count, nullptr);
    uint64_t now = 0;
    ASSERT_EQ(qalvo_find_all_eyetrackers(handles.data(), handles.size(), &now), QALVO_STATUS_OK);
    // The short list is still answered with OK, and the count gives all 2, so a program can tell
    // that one was left out.
    EXPECT_EQ(now, 2u);
    EXPECT_EQ(handles[0], first);

    // This function provides the list itself, and the caller has to give it back with
    // irvos_research_free_eyetrackers.
    IrvosResearchEyeTrackers* list = nullptr;
    ASSERT_EQ(irvos_research_find_all_eyetrackers(&list), QALVO_STATUS_OK);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(list->eyetrackers[0], first);
    // The order is that of connecting, which is why the earlier tracker kept the single slot
    // above.
    EXPECT_EQ(list->eyetrackers[1], connected_later);
    irvos_research_free_eyetrackers(list);
    // `later` is a local and is destroyed when the test body ends, before TearDown runs, so the
    // library has to be stopped here while that emulator still exists.
    EXPECT_EQ(stop(), QALVO_STATUS_OK);
}

}  // namespace
}  // namespace irvos::research::testing
