// The clock model of a tracker on a fake round-trip source and a fake clock: the schedule of
// synchronisations, the best of a step's round trips, the least-squares model with its blend after a
// switch, the options, the reset of a tracker that is not connected, and the wrong-order check.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "research/internal/eyetracker.h"
#include "research/internal/time_synchronization.h"
#include "research/tests/library_fixture.h"

namespace irvos::research::testing {
namespace {

// The world a synchronisation sees: a clock that only moves when told, and round trips answered
// from a script (or, with none scripted, from a tracker clock 500,000 µs behind the system clock).
struct FakeWorld {
    // Stands still unless fake_sleep or a test moves it, so every expected time can be given
    // exactly.
    int64_t now_ms = 1000;
    std::vector<int64_t> round_trips_at;  // now_ms of every round trip
    // Answers are taken from the front, one per round trip. The fields are request time, response
    // time and device time, in microseconds.
    std::deque<irvos_timesync_data_t> scripted;
    irvos_error_t fail_at_call = IRVOS_ERROR_NO_ERROR;
    int fail_call = -1;  // the round trip (counted from 0) that fails
};
// The hooks are plain functions without a context argument, so they find the current test's world
// here. It must be set before any hook is called.
FakeWorld* world = nullptr;

// Records the call before deciding its outcome, so failed round trips also count towards fail_call
// and show up in round_trips_at. A failing call leaves `data` untouched and uses up no scripted
// answer.
irvos_error_t fake_round_trip(irvos_device_t*, irvos_timesync_data_t* data) {
    const int call = static_cast<int>(world->round_trips_at.size());
    world->round_trips_at.push_back(world->now_ms);
    if (call == world->fail_call) {
        return world->fail_at_call;
    }
    if (!world->scripted.empty()) {
        *data = world->scripted.front();
        world->scripted.pop_front();
        return IRVOS_ERROR_NO_ERROR;
    }
    // At now_ms 1000 this gives request 1,000,000, response 1,000,200 and device 500,100. The
    // midpoint 1,000,100 is then exactly 500,000 ahead of the device.
    const int64_t system = world->now_ms * 1000;
    *data = {system, system + 200, system - 500000 + 100};
    return IRVOS_ERROR_NO_ERROR;
}

int64_t fake_now() { return world->now_ms; }
void fake_sleep(int64_t milliseconds) { world->now_ms += milliseconds; }

// A non-null placeholder that is passed along as a value. fake_round_trip ignores it, and nothing
// may dereference it.
irvos_device_t* const kDevice = reinterpret_cast<irvos_device_t*>(uintptr_t{0x10});

class ClockModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = &world_;
        // Hooks and options are global to the process, so each test installs the fakes and starts
        // from the default options whatever ran before it.
        time_synchronization_set_hooks({fake_round_trip, fake_now, fake_sleep});
        time_synchronization_reset_global_options();
        tracker_.address = "iet-tcp://127.0.0.9";
        tracker_.serial_number = "MRV40-000000123";
        // Synchronising works only for a tracker whose status is OK; with another status the step
        // resets the model and returns that status.
        tracker_.status = QALVO_STATUS_OK;
    }
    void TearDown() override {
        // The tracker's state is ended while the fakes still have a world. The default hooks go
        // back in before `world` becomes null, because the fakes dereference it without a check.
        time_synchronization_eyetracker_terminate(&tracker_);
        time_synchronization_set_hooks(time_synchronization_default_hooks());
        time_synchronization_reset_global_options();
        world = nullptr;
    }

    // Moves the clock on to `until_ms` in steps of 10 ms, synchronising at each; the times at which
    // a package was collected.
    std::vector<int64_t> run_until(int64_t until_ms) {
        std::vector<int64_t> collected;
        while (world_.now_ms < until_ms) {
            world_.now_ms += 10;
            // One step makes several round trips at the same or a later fake time. Comparing the
            // count before and after turns them into a single entry per step, and calls that were
            // not yet due add none.
            const size_t before = world_.round_trips_at.size();
            EXPECT_EQ(time_synchronization_eyetracker_synchronize(&tracker_), QALVO_STATUS_OK);
            if (world_.round_trips_at.size() != before) {
                collected.push_back(world_.now_ms);
            }
        }
        return collected;
    }

    // Request and response are equal, so the round trip takes no time and the midpoint is the
    // system stamp.
    static irvos_timesync_data_t exact(int64_t system, int64_t device) { return {system, system, device}; }

    FakeWorld world_;
    QalvoEyeTracker tracker_;
};

TEST_F(ClockModelTest, TwoSynchronizationsAtStartThenTenAt100MsThenDoublingUpTo10000) {
    ASSERT_EQ(time_synchronization_eyetracker_initialize(&tracker_, kDevice), QALVO_STATUS_OK);
    // Two steps of three round trips each. The 100 ms between them pass through fake_sleep inside
    // the initialisation.
    EXPECT_EQ(world_.round_trips_at, (std::vector<int64_t>{1000, 1000, 1000, 1100, 1100, 1100}));

    // The steps at 1000 and 1100 count towards the ten, so eight more follow at 100 ms up to 1900.
    // Then the gap doubles, reaching 6,400 at 14500; the next doubling would be 12,800 and is
    // capped at 10,000. The step after 34500 would fall at 44500, past the end.
    const std::vector<int64_t> collected = run_until(40000);
    const std::vector<int64_t> expected = {1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900,  // ten every 100 ms
                                           2100, 2500, 3300, 4900, 8100, 14500,             // 200 ... 6,400
                                           24500, 34500};                                   // then 10,000
    EXPECT_EQ(collected, expected);
    uint64_t interval = 0;
    time_synchronization_get_ring(&tracker_, &interval);
    EXPECT_EQ(interval, 10000u);
}

TEST_F(ClockModelTest, TheShortestRoundTripOfAStepIsKeptTheFirstOfEqualOnes) {
    // A single step at the start, so that the three scripted answers are all used by the same
    // step.
    ASSERT_EQ(time_synchronization_set_global_option("num_initial_synchronizations", "1"), QALVO_STATUS_OK);
    // The round trips last 900, 400 and 400. The second is shorter than the first, and the third
    // only equals it, so the second is kept.
    world_.scripted = {{1000, 1900, 5000}, {2000, 2400, 6000}, {3000, 3400, 7000}};
    ASSERT_EQ(time_synchronization_eyetracker_initialize(&tracker_, kDevice), QALVO_STATUS_OK);
    uint64_t interval = 0;
    const std::vector<IrvosResearchTimeSynchronizationData> ring = time_synchronization_get_ring(&tracker_, &interval);
    // The ring has its full size from the start; slots not yet filled read as zero, as slot 1
    // shows below.
    ASSERT_EQ(ring.size(), 10u);
    EXPECT_EQ(ring[0].system_request_time_stamp, 2000);
    EXPECT_EQ(ring[0].device_time_stamp, 6000);
    EXPECT_EQ(ring[0].system_response_time_stamp, 2400);
    EXPECT_EQ(ring[1].device_time_stamp, 0);
}

TEST_F(ClockModelTest, AFailingRoundTripEndsTheStepAndKeepsNoPackage) {
    ASSERT_EQ(time_synchronization_set_global_option("num_initial_synchronizations", "1"), QALVO_STATUS_OK);
    // The second round trip fails after the first has succeeded, so the step already holds a
    // usable answer and still must not store it.
    world_.fail_call = 1;
    world_.fail_at_call = IRVOS_ERROR_TIMED_OUT;
    EXPECT_EQ(time_synchronization_eyetracker_initialize(&tracker_, kDevice), QALVO_STATUS_VY_TIMED_OUT);
    uint64_t interval = 0;
    EXPECT_EQ(time_synchronization_get_ring(&tracker_, &interval)[0].device_time_stamp, 0);
    // With no package there is no model, and the call hands back its last argument as the
    // fallback.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 123, 42), 42);
}

// Packages whose round trips take no time, so each midpoint is the system stamp itself.
TEST_F(ClockModelTest, OnePackageFallsBackThenTheModelAndItsBlendAfterASwitch) {
    ASSERT_EQ(time_synchronization_set_global_option("num_initial_synchronizations", "1"), QALVO_STATUS_OK);
    // The same answer three times, because one step makes three round trips.
    world_.scripted = {exact(10000000, 9500000), exact(10000000, 9500000), exact(10000000, 9500000)};
    ASSERT_EQ(time_synchronization_eyetracker_initialize(&tracker_, kDevice), QALVO_STATUS_OK);
    // A single point gives no slope, so the fallback 42 comes back.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9600000, 42), 42) << "one package";

    // Moves the clock by one full interval; without it the next call would not be due and would
    // leave the script unread.
    world_.now_ms += 100;
    world_.scripted = {exact(10100000, 9600000), exact(10100000, 9600000), exact(10100000, 9600000)};
    ASSERT_EQ(time_synchronization_eyetracker_synchronize(&tracker_), QALVO_STATUS_OK);
    // Both packages lie on device + 500,000, so 9,700,000 becomes 10,200,000.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9700000, 42), 10200000) << "two packages";

    // A third package 50,000 µs off the line: the model changes; the switch is at device time
    // 9,650,000 and half the 100 ms interval is 50,000 µs.
    world_.now_ms += 100;
    world_.scripted = {exact(10200000, 9650000), exact(10200000, 9650000), exact(10200000, 9650000)};
    ASSERT_EQ(time_synchronization_eyetracker_synchronize(&tracker_), QALVO_STATUS_OK);
    // Previous model: device + 500,000. Current model by hand over (0, 0), (100000, 100000),
    // (150000, 200000) from (9,500,000, 10,000,000): slope 9/7, intercept -50000/7.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9650000, 42), 10150000) << "at the switch";
    // Stamps older than the switch stay on the previous model: 9,600,000 + 500,000.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9600000, 42), 10100000) << "before it";
    // 25,000 past the switch is half of the 50,000 blend, so both models weigh the same. The
    // previous one gives 10,175,000 and the current one about 10,217,857.1; their mean is
    // 10,196,428.6, cut to a whole number.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9675000, 42), 10196428) << "half way";
    // The blend ends here and the current model counts alone: 200,000 * 9/7 - 50,000/7 = 250,000
    // above the base of 10,000,000.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9700000, 42), 10250000) << "half an interval";
    // 300,000 * 9/7 - 50,000/7 is about 378,571.4 above the base.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9800000, 42), 10378571) << "after";

    // This option acts at once on a state that already has a model, unlike num_packages, which is
    // read when the state is made.
    ASSERT_EQ(time_synchronization_set_global_option("disable_time_sync", "1"), QALVO_STATUS_OK);
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 9800000, 42), 42) << "disabled";
}

TEST_F(ClockModelTest, ATrackerThatIsNotConnectedStartsAgainFromNothingAt100Ms) {
    ASSERT_EQ(time_synchronization_eyetracker_initialize(&tracker_, kDevice), QALVO_STATUS_OK);
    run_until(3000);
    uint64_t interval = 0;
    time_synchronization_get_ring(&tracker_, &interval);
    // Makes sure the gap has really grown, since otherwise the return to 100 further down would
    // prove nothing.
    ASSERT_GT(interval, 100u);

    tracker_.status = QALVO_STATUS_VY_CONNECTION_FAILED;
    EXPECT_EQ(time_synchronization_eyetracker_synchronize(&tracker_), QALVO_STATUS_VY_CONNECTION_FAILED);
    // The call also refreshes `interval`, which is what the check after the loop reads.
    for (const IrvosResearchTimeSynchronizationData& package : time_synchronization_get_ring(&tracker_, &interval)) {
        EXPECT_EQ(package.device_time_stamp, 0);
    }
    EXPECT_EQ(interval, 100u);
    // The packages went with the reset, so the conversion is back to its fallback.
    EXPECT_EQ(time_synchronization_calculate_system_time_stamp(&tracker_, 2000000, 42), 42);

    tracker_.status = QALVO_STATUS_OK;
    // The clock has not moved since the reset, so the three new round trips show that the step did
    // not wait out an interval.
    const size_t before = world_.round_trips_at.size();
    EXPECT_EQ(time_synchronization_eyetracker_synchronize(&tracker_), QALVO_STATUS_OK);
    EXPECT_EQ(world_.round_trips_at.size(), before + 3) << "due at once after the reset";
    EXPECT_EQ(run_until(world_.now_ms + 200).size(), 2u) << "then every 100 ms";
}

TEST_F(ClockModelTest, OptionsTakeNumbersAndRefuseValuesTheModelCannotUse) {
    struct Case {
        const char* name;
        const char* value;
        IrvosResearchStatus status;
    };
    // Text that is not a number is accepted and leaves the option as it was, while a number the
    // model cannot use is refused. "nan" and "inf" parse as numbers, so they belong to the refused
    // group, unlike "x". Zero is valid for num_initial_synchronizations alone among the zeros
    // tried here.
    const Case cases[] = {
        {"no_such_option", "1", QALVO_STATUS_INVALID_PARAMETER},
        {"num_packages", "many", QALVO_STATUS_OK},  // unchanged
        {"num_packages", "-5", QALVO_STATUS_INVALID_PARAMETER},
        {"num_packages", "0", QALVO_STATUS_INVALID_PARAMETER},
        {"num_calls_per_sync", "0", QALVO_STATUS_INVALID_PARAMETER},
        {"initial_time_synchronization_interval", "0", QALVO_STATUS_INVALID_PARAMETER},
        {"final_time_synchronization_interval", "-100", QALVO_STATUS_INVALID_PARAMETER},
        {"interval_increase_multiplier", "nan", QALVO_STATUS_INVALID_PARAMETER},
        {"interval_increase_multiplier", "inf", QALVO_STATUS_INVALID_PARAMETER},
        {"interval_increase_multiplier", "-2", QALVO_STATUS_INVALID_PARAMETER},
        {"interval_increase_multiplier", "x", QALVO_STATUS_OK},
        {"num_initial_synchronizations", "0", QALVO_STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(time_synchronization_set_global_option(c.name, c.value), c.status);
    }
    // None of the refused values took: still ten packages, and no synchronisation at start.
    ASSERT_EQ(time_synchronization_eyetracker_initialize(&tracker_, kDevice), QALVO_STATUS_OK);
    uint64_t interval = 0;
    EXPECT_EQ(time_synchronization_get_ring(&tracker_, &interval).size(), 10u);
    EXPECT_EQ(interval, 100u);
    // The last case did take effect: with 0 initial synchronisations, the initialisation makes no
    // round trip.
    EXPECT_TRUE(world_.round_trips_at.empty());
}

TEST_F(ClockModelTest, AStateKeepsTheRingSizeItWasMadeWith) {
    ASSERT_EQ(time_synchronization_set_global_option("num_packages", "3"), QALVO_STATUS_OK);
    ASSERT_EQ(time_synchronization_eyetracker_initialize(&tracker_, kDevice), QALVO_STATUS_OK);
    ASSERT_EQ(time_synchronization_set_global_option("num_packages", "50"), QALVO_STATUS_OK);
    // Together with the two steps at the start this makes 14 packages, the last at 4900, so the
    // three slots are overwritten again and again.
    run_until(5000);  // wraps the three slots several times
    uint64_t interval = 0;
    EXPECT_EQ(time_synchronization_get_ring(&tracker_, &interval).size(), 3u);
    // Any result other than the fallback shows that a model could still be built from the wrapped
    // ring.
    EXPECT_NE(time_synchronization_calculate_system_time_stamp(&tracker_, 4000000, 42), 42);
}

using WrongOrderTest = ResearchLibraryTest;

TEST_F(WrongOrderTest, EqualStampsPassSmallerOnesAreDroppedWithALogLine) {
    start();
    QalvoEyeTracker tracker;
    tracker.address = "iet-tcp://127.0.0.9";
    tracker.serial_number = "MRV40-000000123";
    constexpr int32_t kId = 900001;
    // Ties the id to the tracker, whose address and serial number appear in the log line below.
    // The tracker must stay alive until the id is removed.
    time_synchronization_gaze_time_stamps_add(kId, &tracker);
    struct Case {
        int64_t device;
        int64_t system;
        int wrong;
    };
    // Each pair is compared with the last accepted one, and either stamp going back is enough to
    // fail. {99, 2000} is dropped without being remembered: had its 2000 been kept, the final
    // {101, 1001} would be wrong too.
    const Case cases[] = {{100, 1000, 0}, {100, 1000, 0}, {99, 2000, 1}, {101, 999, 1}, {101, 1001, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device) + "/" + std::to_string(c.system));
        EXPECT_EQ(time_synchronization_gaze_time_stamps_are_in_wrong_order(kId, c.device, c.system), c.wrong);
    }
    EXPECT_TRUE(log().wait_for_line("Gaze sample arrived in wrong order for tracker iet-tcp://127.0.0.9 (MRV40-000000123)"));
    EXPECT_EQ(time_synchronization_gaze_time_stamps_are_in_wrong_order(12345, 1, 1), 0) << "unknown id";

    // A reset of the tracker's clock model clears the last stamps.
    time_synchronization_set_hooks({fake_round_trip, fake_now, fake_sleep});
    FakeWorld fake;
    // The fakes are already installed, so the world has to be in place before the initialisation,
    // the next call that could reach them.
    world = &fake;
    // The tracker has never connected (status 12): the step resets the model.
    ASSERT_EQ(time_synchronization_eyetracker_initialize(&tracker, kDevice), QALVO_STATUS_UNINITIALIZED);
    // 5 is far below the last accepted 101 and 1001, so passing shows that those stamps were
    // cleared.
    EXPECT_EQ(time_synchronization_gaze_time_stamps_are_in_wrong_order(kId, 5, 5), 0);
    // `tracker` and `fake` are locals, so the id, the clock state, the hooks and the global
    // pointer are all undone before they go out of scope.
    time_synchronization_gaze_time_stamps_remove(kId);
    time_synchronization_eyetracker_terminate(&tracker);
    time_synchronization_set_hooks(time_synchronization_default_hooks());
    world = nullptr;
}

}  // namespace
}  // namespace irvos::research::testing
