// Gaze, head-mounted gaze and time-synchronisation streams through the research interface, against
// the tracker emulator on its local socket: several callbacks per tracker, the pump and periodic
// synchronisation living as long as a subscription, a tracker that connects later, stream errors of
// the pump and of the initial synchronisation, the public records' byte layout, and the search.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/internal/clock.h"
#include "research/internal/eyetracker_cache.h"
#include "research/internal/gaze_data.h"
#include "research/internal/subscriptions.h"
#include "research/internal/time_synchronization.h"
#include "research/irvos_research.h"
#include "research/tests/library_fixture.h"
#include "testing/tracker_emulator/tracker_emulator.h"

// Runs the research library against an emulated tracker and checks what its streams deliver to C
// callbacks. A test starts the emulator, connects, subscribes and then waits until the callbacks
// have stored enough records in the shared Seen object, whose mutex guards access from both sides.
// Faults are provoked through the emulator or a replaced synchronisation hook, and are then looked
// for in the log and the error stream. Further tests cover the search, calls before the start and
// the record conversion on its own. Teardown stops the library before anything that the callbacks
// use goes away.
extern "C" int research_c_header_version(void);

namespace irvos::research::testing {
namespace {

using irvos::testing::TrackerEmulator;
using irvos::testing::TrackerEmulatorConfig;

// A float with all exponent bits and the top fraction bit set and the sign clear. It is compared
// as an integer, since NaN never equals itself as a float.
constexpr uint32_t kQuietNaN = 0x7FC00000u;

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Copies the bytes instead of casting the pointer, so neither alignment nor aliasing rules matter.
// The offset is not checked: the caller must keep offset plus the size of T within the record, and
// T must be trivially copyable.
template <typename T>
T read_at(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

// Records handed to the test's callbacks.
struct Seen {
    // Guards the lists below, which callbacks fill while the test thread reads them.
    std::mutex mutex;
    std::vector<std::pair<std::string, int64_t>> gaze;  // callback name, device time stamp
    // Filled by gaze_a and not by gaze_b, while the list above receives entries from both.
    std::vector<IrvosResearchGazeData> gaze_records;
    std::vector<IrvosResearchHMDGazeData> hmd_records;
    std::vector<IrvosResearchTimeSynchronizationData> packages;
    std::vector<std::pair<int32_t, std::string>> errors;  // source, message

    // Takes the lock itself, so it must not be called while the caller holds the mutex: std::mutex
    // is not recursive.
    size_t gaze_count() {
        const std::lock_guard lock(mutex);
        return gaze.size();
    }
    // Counts the errors whose message contains the text, so extra words around it do not matter.
    // It locks the mutex too and must not be called with it held.
    size_t errors_with(const std::string& message) {
        const std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& error : errors) {
            n += error.second.find(message) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};
// The way for the callbacks to reach the current test's records, as several of them are registered
// with null user data. It is valid between SetUp and the end of TearDown.
Seen* seen = nullptr;

// Also checks that the user data comes through unchanged, so tests that expect samples from it
// must register it with seen.
void gaze_a(IrvosResearchGazeData* data, void* user_data) {
    EXPECT_EQ(user_data, seen);
    const std::lock_guard lock(seen->mutex);
    seen->gaze.emplace_back("a", data->device_time_stamp);
    seen->gaze_records.push_back(*data);
}
void gaze_b(IrvosResearchGazeData* data, void*) {
    const std::lock_guard lock(seen->mutex);
    seen->gaze.emplace_back("b", data->device_time_stamp);
}
void hmd(IrvosResearchHMDGazeData* data, void*) {
    const std::lock_guard lock(seen->mutex);
    seen->hmd_records.push_back(*data);
}
void packages(IrvosResearchTimeSynchronizationData* data, void*) {
    const std::lock_guard lock(seen->mutex);
    seen->packages.push_back(*data);
}
void errors(IrvosResearchStreamErrorData* data, void*) {
    const std::lock_guard lock(seen->mutex);
    // The message becomes a std::string here, so the test does not depend on how long the library
    // keeps the text.
    seen->errors.emplace_back(data->source, data->message);
}

class ResearchStreamsTest : public ResearchLibraryTest {
protected:
    void SetUp() override {
        ResearchLibraryTest::SetUp();
        seen = &seen_;
    }
    // The order matters: once the library has stopped, the emulator can go, the hooks can be
    // restored and seen can be cleared without a callback running into them.
    void TearDown() override {
        ResearchLibraryTest::TearDown();  // stops the library: no callback runs after it
        emulator_.reset();
        // The hooks outlast a single test. Without this, the failing round trip that one test
        // installs would also break synchronisation in the tests after it.
        time_synchronization_set_hooks(time_synchronization_default_hooks());
        seen = nullptr;
    }

    // Takes the configuration by value and overwrites serial and socket kind, so a caller's
    // settings for those two have no effect. The tests rely on this serial in log lines and in the
    // search.
    void start_emulator(TrackerEmulatorConfig config = {}) {
        config.serial = "MRV40-000000139";
        config.unix_socket = true;
        emulator_ = std::make_unique<TrackerEmulator>(config);
        std::string error;
        ASSERT_TRUE(emulator_->start(&error)) << error;
    }
    // Starts the library and asks for the emulator's tracker.
    void connect() {
        start();
        ASSERT_EQ(irvos_research_get_eyetracker(emulator_->itp_url().c_str(), &tracker_), QALVO_STATUS_OK)
            << log().all();
    }
    // True once three things hold at the same moment: the pump has stopped, no callback is
    // registered and periodic synchronisation has ended. A test calls it after removing the last
    // callback.
    bool pump_ends() {
        QalvoEyeTracker* acting = eyetrackercache_resolve(tracker_);
        return eventually([&] {
            return !stream_pump_is_running(acting) && !subscription_has_items(acting) &&
                   !subscription_has_periodic_synchronization(acting);
        });
    }

    Seen seen_;
    std::unique_ptr<TrackerEmulator> emulator_;
    IrvosResearchEyeTracker tracker_ = nullptr;
};

// Follows one subscription through its life: two callbacks share it, one leaves without disturbing
// the other, and the last one to leave ends the pump and the tracker's stream.
TEST_F(ResearchStreamsTest, EverySampleReachesEachCallbackOnceNewestFirstUntilTheLastOneGoes) {
    start_emulator();
    connect();
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_a, seen), QALVO_STATUS_OK);
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_b, seen), QALVO_STATUS_OK);
    // Registering the same callback again answers OK but adds nothing. A second entry for a would
    // break the strict b, a pairs checked below.
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_a, seen), QALVO_STATUS_OK) << "again: no second";
    ASSERT_TRUE(eventually([&] { return seen_.gaze_count() >= 20; })) << log().all();
    {
        const std::lock_guard lock(seen_.mutex);
        // From b's first sample on (before it only a was registered) every sample is b, then a.
        size_t i = 0;
        while (i < seen_.gaze.size() && seen_.gaze[i].first != "b") {
            ++i;
        }
        // Makes sure that b was found and that more than ten entries follow. If b had never been
        // called, the loop below would check nothing and still pass.
        ASSERT_LT(i + 10, seen_.gaze.size());
        // Steps in pairs and ignores a last b whose a has not been stored yet, since the count may
        // have been reached between the two calls.
        for (; i + 1 < seen_.gaze.size(); i += 2) {
            EXPECT_EQ(seen_.gaze[i].first, "b") << i;
            EXPECT_EQ(seen_.gaze[i + 1].first, "a") << i;
            // Equal device time stamps show that the two entries belong to the same sample.
            EXPECT_EQ(seen_.gaze[i].second, seen_.gaze[i + 1].second) << i;
        }
    }
    QalvoEyeTracker* acting = eyetrackercache_resolve(tracker_);
    // Waits, because periodic synchronisation need not be running yet when the first samples
    // arrive.
    EXPECT_TRUE(eventually([&] { return subscription_has_periodic_synchronization(acting); }));

    ASSERT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker_, gaze_b), QALVO_STATUS_OK);
    // Read after b has been removed, so the ten further entries show that a keeps receiving.
    const size_t before = seen_.gaze_count();
    ASSERT_TRUE(eventually([&] { return seen_.gaze_count() >= before + 10; }));
    EXPECT_TRUE(stream_pump_is_running(acting)) << "one callback left";
    // The tracker sees one subscriber however many callbacks the library serves from it.
    EXPECT_EQ(emulator_->subscribers(1280), 1u);

    ASSERT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker_, gaze_a), QALVO_STATUS_OK);
    EXPECT_TRUE(pump_ends());
    EXPECT_TRUE(eventually([&] { return emulator_->subscribers(1280) == 0; }));
    // Removing a callback that is no longer registered is not an error, so a caller may
    // unsubscribe twice.
    EXPECT_EQ(irvos_research_unsubscribe_from_gaze_data(tracker_, gaze_a), QALVO_STATUS_OK) << "not registered";
}

TEST_F(ResearchStreamsTest, ASubscriptionMadeWhileTheTrackerIsAwayIsMadeWhenItConnects) {
    start_emulator();
    connect();
    // New connections are refused before the cable is pulled. In the opposite order the library
    // could reconnect in between and the tracker would never count as away.
    emulator_->refuse_connections();
    emulator_->unplug();
    // Waits until the library has noticed the loss, so that the subscription below really is made
    // without a connection.
    ASSERT_TRUE(log().wait_for_line("Connection to eye tracker lost")) << log().all();
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_a, seen), QALVO_STATUS_OK);
    sleep_ms(300);
    EXPECT_EQ(seen_.gaze_count(), 0u);
    emulator_->come_back();
    // No second subscribe call is made: the library has to remember the first one and carry it out
    // when the tracker returns.
    EXPECT_TRUE(eventually([&] { return seen_.gaze_count() >= 5; })) << log().all();
}

// A failure that repeats on pass after pass must be reported once, not once per pass, both to the
// error callback and in the log.
TEST_F(ResearchStreamsTest, ALastingPumpFailureIsOneStreamError) {
    start_emulator();
    connect();
    // Registered before the failure is provoked, so that the single report cannot be missed.
    ASSERT_EQ(irvos_research_subscribe_to_stream_errors(tracker_, errors, nullptr), QALVO_STATUS_OK);
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_a, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.gaze_count() >= 3; })) << log().all();
    emulator_->refuse_connections();
    emulator_->unplug();
    // The pump fails on every pass until the connection check closes the device.
    ASSERT_TRUE(log().wait_for_line("Connection to eye tracker lost")) << log().all();
    const std::string message = "Stream pump failed to process callbacks.";
    EXPECT_TRUE(eventually([&] { return seen_.errors_with(message) >= 1; })) << log().all();
    // Leaves time for a repeated report to arrive. Checking at once could pass simply because the
    // second one was still on its way.
    sleep_ms(300);
    EXPECT_EQ(seen_.errors_with(message), 1u) << log().all();
    EXPECT_EQ(log().count_containing("Error in stream pump for eye tracker " + emulator_->itp_url()), 1u);
}

// Takes the place of the real round trip: it fails at once and leaves the data record unwritten.
irvos_error_t failing_round_trip(irvos_device_t*, irvos_timesync_data_t*) { return IRVOS_ERROR_TIMED_OUT; }

TEST_F(ResearchStreamsTest, AFailedInitialSynchronizationIsOneStreamErrorAndSamplesKeepTheClientsStamps) {
    start_emulator();
    connect();
    // Starts from the default hooks and replaces one of them, so the others keep working.
    TimeSynchronizationHooks hooks = time_synchronization_default_hooks();
    hooks.round_trip = failing_round_trip;
    // Must come before the gaze subscription, because that is what sets off the initial
    // synchronisation.
    time_synchronization_set_hooks(hooks);
    ASSERT_EQ(irvos_research_subscribe_to_stream_errors(tracker_, errors, nullptr), QALVO_STATUS_OK);
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_a, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.gaze_count() >= 10; })) << log().all();
    ASSERT_TRUE(eventually([&] { return seen_.errors_with("Failed to initialize time synchronization!") == 1; }));
    EXPECT_TRUE(log().wait_for_line("Failed to initialize time synchronization for eye tracker " +
                                    emulator_->itp_url() + " (MRV40-000000139) Error: QALVO_STATUS_VY_TIMED_OUT"));
    // A failed initial synchronisation must not leave the periodic one running, although samples
    // keep flowing.
    EXPECT_FALSE(subscription_has_periodic_synchronization(eyetrackercache_resolve(tracker_)));
    int64_t now = 0;
    ASSERT_EQ(irvos_research_get_system_time_stamp(&now), QALVO_STATUS_OK);
    const std::lock_guard lock(seen_.mutex);
    // The synchronisation failure is reported with the stream pump as its source. front() is valid
    // here because the wait above has already seen an error.
    EXPECT_EQ(seen_.errors.front().first, IRVOS_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP);
    const IrvosResearchGazeData& last = seen_.gaze_records.back();
    EXPECT_LE(last.system_time_stamp, now);
    // Time stamps are in microseconds, so the newest sample may be at most 5 s old. Samples
    // therefore carry a usable system time even without synchronisation.
    EXPECT_GT(last.system_time_stamp, now - 5000000);
}

// Five packages give at least four neighbouring pairs to check. In each pair the later request
// must come at least 80000 microseconds, or 80 ms, after the earlier one.
TEST_F(ResearchStreamsTest, PackagesArriveInOrderTwoAtTheStartThenOneEvery100Ms) {
    start_emulator();
    connect();
    ASSERT_EQ(irvos_research_subscribe_to_time_synchronization_data(tracker_, packages, nullptr), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] {
        // The lock is held for one look at a time, so the callback can add packages between two
        // looks.
        const std::lock_guard lock(seen_.mutex);
        return seen_.packages.size() >= 5;
    })) << log().all();
    const std::lock_guard lock(seen_.mutex);
    for (size_t i = 1; i < seen_.packages.size(); ++i) {
        const IrvosResearchTimeSynchronizationData& a = seen_.packages[i - 1];
        const IrvosResearchTimeSynchronizationData& b = seen_.packages[i];
        EXPECT_GT(b.system_request_time_stamp, a.system_request_time_stamp) << i;
        // 100 ms apart on the schedule; a request is stamped a little after it falls due, more
        // so on a busy machine, so two stamps may come closer than the period.
        EXPECT_GE(b.system_request_time_stamp - a.system_request_time_stamp, 80000) << i;
        EXPECT_LE(a.system_request_time_stamp, a.system_response_time_stamp);
    }
}

// One sample that goes back in time must not reach the callback, and it must not end the stream
// either.
TEST_F(ResearchStreamsTest, ASampleStampedBeforeThePreviousOneIsDroppedWithALogLine) {
    start_emulator();
    connect();
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_a, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.gaze_count() >= 3; })) << log().all();
    emulator_->set_gaze_timestamp_fault(irvos::testing::GazeTimestampFault::kBackwards, 2);
    ASSERT_TRUE(log().wait_for_line("Gaze sample arrived in wrong order for tracker " + emulator_->itp_url() +
                                    " (MRV40-000000139)"))
        << log().all();
    // Read after the log line has appeared, so the five further samples show that delivery goes on
    // after the drop.
    const size_t before = seen_.gaze_count();
    ASSERT_TRUE(eventually([&] { return seen_.gaze_count() >= before + 5; }));
    const std::lock_guard lock(seen_.mutex);
    for (size_t i = 1; i < seen_.gaze.size(); ++i) {
        // Equal neighbouring stamps are allowed: what must not happen is a step backwards.
        EXPECT_GE(seen_.gaze[i].second, seen_.gaze[i - 1].second) << i;
    }
}

// Offsets from the record tables, read as bytes: a layout shared by the library and this test by
// mistake cannot pass.
TEST_F(ResearchStreamsTest, GazeSamplesCarryNaNForInvalidEyesInThePublicLayout) {
    TrackerEmulatorConfig config;
    // The third number is the eye's validity in the script: 0 gives a valid eye, 4 an invalid one.
    // The left eye is valid in the first sample and invalid in the second, while the right eye is
    // valid in both.
    config.gaze_script = {{{0.25f, 0.75f, 0}, {0.5f, 0.5f, 0}}, {{0.1f, 0.2f, 4}, {0.5f, 0.5f, 0}}};
    start_emulator(config);
    connect();
    ASSERT_EQ(irvos_research_subscribe_to_gaze_data(tracker_, gaze_a, seen), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] { return seen_.gaze_count() >= 6; })) << log().all();
    const std::lock_guard lock(seen_.mutex);
    int valid = 0;
    int invalid = 0;
    for (const IrvosResearchGazeData& record : seen_.gaze_records) {
        const int32_t left_validity = read_at<int32_t>(&record, 20);
        EXPECT_EQ(read_at<int64_t>(&record, 120), record.device_time_stamp);
        // The right eye's block starts at 60 and repeats the left eye's layout, so its validity
        // lies at 60 + 20 = 80. The time stamps follow at 120, after two blocks of 60 bytes.
        EXPECT_EQ(read_at<int32_t>(&record, 60 + 20), 1) << "right eye valid";
        EXPECT_EQ(read_at<float>(&record, 60), 0.5f);
        if (left_validity == 1) {
            ++valid;
            EXPECT_EQ(read_at<float>(&record, 0), 0.25f);
            EXPECT_EQ(read_at<float>(&record, 4), 0.75f);
        } else {
            ++invalid;
            EXPECT_EQ(left_validity, 0);
            // These are the twelve float fields of the left eye. The offsets 20, 28 and 56 are
            // left out because they hold the validities, which are integers.
            for (size_t offset : {0, 4, 8, 12, 16, 24, 32, 36, 40, 44, 48, 52}) {
                EXPECT_EQ(read_at<uint32_t>(&record, offset), kQuietNaN) << offset;
            }
        }
    }
    // Both kinds of sample must have come, or one of the branches above would have passed without
    // checking anything.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

TEST_F(ResearchStreamsTest, HeadMountedSamplesComeInThePublicOrder) {
    TrackerEmulatorConfig config;
    config.gaze_script = {{{0.5f, -0.1f, 0}, {0.25f, 0.5f, 0}}};  // the eyes' 2D positions
    start_emulator(config);
    connect();
    ASSERT_EQ(irvos_research_subscribe_to_hmd_gaze_data(tracker_, hmd, nullptr), QALVO_STATUS_OK);
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(seen_.mutex);
        return seen_.hmd_records.size() >= 3;
    })) << log().all();
    const std::lock_guard lock(seen_.mutex);
    const IrvosResearchHMDGazeData& record = seen_.hmd_records.back();
    // Per eye: second vector 0, validity 12, scalar 16, validity 20, first vector 24, validity 36,
    // position 40, validity 48; right eye from 52; time stamps at 104 and 112.
    EXPECT_EQ(read_at<float>(&record, 16), 3.5f);
    EXPECT_EQ(read_at<int32_t>(&record, 20), 1);
    EXPECT_EQ(read_at<int32_t>(&record, 36), 1);
    // The third component of the vector that starts at 24, two floats further on: 24 + 8 = 32.
    EXPECT_EQ(read_at<float>(&record, 32), 40.0f);
    EXPECT_EQ(read_at<int32_t>(&record, 48), 0) << "a negative coordinate: no position";
    // A position without validity holds quiet NaN, so the script's -0.1 and also its valid-looking
    // 0.5 are withheld together.
    EXPECT_EQ(read_at<uint32_t>(&record, 40), kQuietNaN);
    // The right eye's block starts at 52, so its position lies at 52 + 40 = 92. It is valid
    // although the left one is not: the eyes are judged separately.
    EXPECT_EQ(read_at<float>(&record, 52 + 40), 0.25f);
    EXPECT_EQ(read_at<float>(&record, 52 + 44), 0.5f);
    EXPECT_EQ(read_at<int32_t>(&record, 52 + 48), 1);
    EXPECT_EQ(read_at<int64_t>(&record, 104), record.device_time_stamp);
    EXPECT_GT(read_at<int64_t>(&record, 112), 0);
}

TEST_F(ResearchStreamsTest, TheSearchAnswersNoEarlierThan2000MsAfterTheStart) {
    start_emulator();
    start();
    const int64_t started = get_time_ms();
    IrvosResearchEyeTrackers* list = nullptr;
    ASSERT_EQ(irvos_research_find_all_eyetrackers(&list), QALVO_STATUS_OK);
    // The clock is first read after start() has returned, when a little of the 2000 ms may already
    // have passed. The 10 ms of slack covers that.
    EXPECT_GE(get_time_ms() - started, 1990);
    ASSERT_NE(list, nullptr);
    // Has to stop the test when no tracker was found, since the first list entry is read next.
    ASSERT_EQ(list->count, 1u) << log().all();
    char* serial = nullptr;
    ASSERT_EQ(irvos_research_get_serial_number(list->eyetrackers[0], &serial), QALVO_STATUS_OK);
    EXPECT_STREQ(serial, "MRV40-000000139");
    irvos_research_free_string(serial);
    irvos_research_free_eyetrackers(list);
}

// Finding nothing is a success, not an error. The caller still gets a record to free, with a count
// of 0 and no array.
TEST_F(ResearchStreamsTest, WithNoTrackerTheSearchGivesAnEmptyList) {
    start();
    IrvosResearchEyeTrackers* list = nullptr;
    ASSERT_EQ(irvos_research_find_all_eyetrackers(&list), QALVO_STATUS_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->eyetrackers, nullptr);
    irvos_research_free_eyetrackers(list);
}

// The address of seen_ serves as a handle that is not null but belongs to no tracker. Before the
// start it gives "not initialized", after the start "invalid parameter", so the check for a
// started library comes first.
TEST_F(ResearchStreamsTest, CallsAnswer16BeforeTheStartAnd10ForNulls) {
    IrvosResearchEyeTrackers* list = nullptr;
    EXPECT_EQ(irvos_research_find_all_eyetrackers(&list), QALVO_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(qalvo_subscribe_to_gaze_data(reinterpret_cast<IrvosResearchEyeTracker>(&seen_),
                                           reinterpret_cast<QalvoGazeDataCallback>(gaze_b), nullptr),
              QALVO_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(irvos_research_subscribe_to_gaze_data(reinterpret_cast<IrvosResearchEyeTracker>(&seen_), gaze_a, nullptr),
              QALVO_STATUS_NOT_INITIALIZED)
        << "and its wrapper record is freed (the leak check would tell)";
    // The version packed into one number: 1 * 1000000 + 5 * 10000 + 28 = 1050028.
    EXPECT_EQ(research_c_header_version(), 1050028) << "1.5.0.28, also before the start";
    start();
    EXPECT_EQ(irvos_research_find_all_eyetrackers(nullptr), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_research_subscribe_to_gaze_data(nullptr, gaze_a, nullptr), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(irvos_research_get_sdk_version(nullptr), QALVO_STATUS_INVALID_PARAMETER);
    char* text = nullptr;
    EXPECT_EQ(irvos_research_get_model(nullptr, &text), QALVO_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qalvo_subscribe_to_time_synchronization_data(reinterpret_cast<IrvosResearchEyeTracker>(&seen_), packages,
                                                           nullptr),
              QALVO_STATUS_INVALID_PARAMETER)
        << "a handle this run did not make";
}

// The conversion on its own: every group follows its own validity.
TEST(GazeConversion, EachGroupIsCopiedOrQuietNaNByItsOwnValidity) {
    // Unlike the emulator script, the client record uses 1 for valid and 0 for invalid.
    irvos_gaze_data_t client{};
    client.timestamp_tracker_us = 111;
    client.timestamp_system_us = 222;
    client.left.gaze_point_validity = static_cast<irvos_validity_t>(0);
    // A value is given although the group is marked invalid. It must come out as NaN, so the
    // conversion cannot simply copy what it finds.
    client.left.gaze_point_on_display_normalized_xy[0] = 0.3f;
    client.left.gaze_point_xyz[0] = 5.0f;
    client.left.eye_scalar_validity = static_cast<irvos_validity_t>(1);
    client.left.eye_scalar = 3.25f;
    client.left.gaze_origin_validity = static_cast<irvos_validity_t>(1);
    client.left.gaze_origin_xyz[2] = 600.0f;
    // This position has no validity of its own and follows that of the gaze origin. It therefore
    // survives here and turns into NaN for the right eye.
    client.left.eye_position_normalized_xyz[1] = 0.4f;
    client.right.gaze_point_validity = static_cast<irvos_validity_t>(1);
    client.right.gaze_point_on_display_normalized_xy[1] = 0.6f;
    client.right.eye_scalar_validity = static_cast<irvos_validity_t>(0);
    client.right.gaze_origin_validity = static_cast<irvos_validity_t>(0);
    QalvoGazeData sample;
    // The conversion takes two steps, from the client's record to the internal one and from there
    // to the public one. The checks below look at the result of both.
    gaze_data_from_client(client, &sample);
    IrvosResearchGazeData data;
    gaze_data_to_public(sample, &data);

    struct Case {
        size_t offset;  // in the public record
        uint32_t expected;
    };
    // Expected values are held as 32-bit patterns, so floats, NaN and integer validities go
    // through the same comparison. Offset 40 is the third float of the origin at 32, and 48 the
    // second float of the position at 44.
    const Case cases[] = {
        {0, kQuietNaN}, {4, kQuietNaN}, {8, kQuietNaN}, {12, kQuietNaN}, {16, kQuietNaN},  // left gaze point
        {20, 0},                                                                            // its validity
        {24, bits(3.25f)}, {28, 1},                                                         // left pupil
        {40, bits(600.0f)}, {48, bits(0.4f)}, {56, 1},                                      // left origin
        {60 + 4, bits(0.6f)}, {60 + 20, 1},                                                 // right gaze point
        {60 + 24, kQuietNaN}, {60 + 28, 0},                                                 // right pupil
        {60 + 32, kQuietNaN}, {60 + 52, kQuietNaN}, {60 + 56, 0},                           // right origin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(read_at<uint32_t>(&data, c.offset), c.expected);
    }
    EXPECT_EQ(read_at<int64_t>(&data, 120), 111);
    EXPECT_EQ(read_at<int64_t>(&data, 128), 222);
    EXPECT_EQ(read_at<int64_t>(&sample, 0), 111);
    EXPECT_EQ(read_at<int64_t>(&sample, 8), 222);
    // The internal record begins with the two time stamps, 16 bytes in all, and the left eye
    // follows. The value at offset 24 of the public record is therefore at 16 + 24 = 40 here.
    EXPECT_EQ(read_at<uint32_t>(&sample, 16 + 24), bits(3.25f)) << "internal: left eye from 16";
}

}  // namespace
}  // namespace irvos::research::testing
