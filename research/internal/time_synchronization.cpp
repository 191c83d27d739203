// Time synchronisation and clock mapping of the trackers, the gaze streams' wrong-order check and
// the time-synchronisation data stream.
#include "research/internal/time_synchronization.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research/internal/callback_threads.h"
#include "research/internal/clock.h"
#include "research/internal/eyetracker.h"
#include "research/internal/logging.h"
#include "research/internal/modules.h"
#include "research/internal/no_destructor.h"
#include "research/internal/status.h"
#include "research/internal/stream_registry.h"

using irvos::research::NoDestructor;

namespace {

// Turns a tracker's device time stamps into system time. A synchronization step makes one or more
// round trips to the device, puts the shortest into the tracker's ring unless it is an outlier,
// and refits a line from device to system time. Conversion blends from the previous line to the
// new one. A tracker must be initialized before it can be synchronized or converted. Packages that
// enter the ring are also queued for the data stream's worker thread, which calls the subscriber.
// Tracker states, gaze order checks and stream workers sit in separate lists, each under its own
// mutex.
constexpr int32_t kDefaultInitialSynchronizations = 2;
constexpr int32_t kDefaultInitialIntervalMs = 100;
constexpr int32_t kDefaultFinalIntervalMs = 10000;
constexpr double kDefaultMultiplier = 2.0;
constexpr int32_t kDefaultCallsPerSync = 3;
constexpr int32_t kDefaultPackages = 10;

// Process-wide; read without a lock when a state is made or used.
struct Options {
    std::atomic<int32_t> initial_synchronizations{kDefaultInitialSynchronizations};
    std::atomic<int32_t> initial_interval_ms{kDefaultInitialIntervalMs};
    std::atomic<int32_t> final_interval_ms{kDefaultFinalIntervalMs};
    std::atomic<double> multiplier{kDefaultMultiplier};
    std::atomic<int32_t> calls_per_sync{kDefaultCallsPerSync};
    std::atomic<int32_t> packages{kDefaultPackages};
    std::atomic<int32_t> disable{0};
};
// Constant initialization means the options hold their defaults before any dynamic initializer of
// the program runs.
constinit Options options;

irvos_error_t default_round_trip(irvos_device_t* device, irvos_timesync_data_t* data) {
    return irvos_timesync(device, data);
}

// Read by the task threads while a test may swap them.
struct AtomicHooks {
    std::atomic<irvos_error_t (*)(irvos_device_t*, irvos_timesync_data_t*)> round_trip{default_round_trip};
    std::atomic<int64_t (*)()> now_ms{get_time_ms};
    std::atomic<void (*)(int64_t)> sleep_ms{::sleep_ms};
};
constinit AtomicHooks hooks;

// A line through shifted origins: system = origin_system + intercept + slope * (device -
// origin_device). The default model, all zeros, maps each device time to 0.
struct ClockModel {
    int64_t origin_system = 0;
    int64_t origin_device = 0;
    int64_t device_time = 0;  // current model: the last round trip's; previous model: the switch time
    double slope = 0.0;
    double intercept = 0.0;
};

// The origin is subtracted as an integer before going to double, so the multiplication works on a
// small difference and loses little precision. With origins 500000 (device) and 1000000 (system),
// slope 1.0 and intercept 4, device time 600000 gives 100004 + 1000000 = 1100004.
int64_t evaluate(const ClockModel& model, int64_t device_time) {
    const double value =
        model.intercept + static_cast<double>(device_time - model.origin_device) * model.slope;
    return static_cast<int64_t>(value) + model.origin_system;
}

// The two pointers are set before the state enters the list and do not change afterwards, which is
// why they are read without the lock.
struct TrackerState {
    QalvoEyeTracker* eyetracker = nullptr;
    irvos_device_t* device = nullptr;
    std::mutex lock;  // guards everything below
    bool attempted = false;  // false: no attempt since creation or the last reset
    int64_t last_attempt_ms = 0;
    // Least time between two steps; starts at the initial interval and grows towards the final one
    // as packages are added.
    uint64_t interval_ms = 0;
    // The ring keeps the size it was made with, whatever the option says later.
    std::vector<IrvosResearchTimeSynchronizationData> ring;
    // Slot the next package goes to; outside add_package it is always below the ring's size.
    uint64_t position = 0;
    ClockModel current;
    ClockModel previous;
    // Steps in a row whose package was held back as an outlier, and the best of those packages.
    int32_t held_back = 0;
    IrvosResearchTimeSynchronizationData best_held_back{};
};

struct States {
    std::mutex mutex;
    std::list<std::shared_ptr<TrackerState>> list;  // guarded by mutex
};
NoDestructor<States> states;

// Returns shared ownership, so the state outlives its removal from the list for as long as a
// caller still works with it. The list's mutex is not held during that work.
std::shared_ptr<TrackerState> find_state(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(states->mutex);
    for (const std::shared_ptr<TrackerState>& state : states->list) {
        if (state->eyetracker == eyetracker) {
            return state;
        }
    }
    return nullptr;
}

// The newest accepted pair of stamps for one gaze callback. Both start at 0, so the first sample
// with non-negative stamps passes.
struct WrongOrderState {
    int32_t callback_id;
    QalvoEyeTracker* eyetracker;
    int64_t last_device = 0;
    int64_t last_system = 0;
};

struct WrongOrderStates {
    std::mutex mutex;
    std::list<WrongOrderState> list;  // newest first; guarded by mutex
};
NoDestructor<WrongOrderStates> wrong_order;

// The device is taken to have read its clock halfway through the round trip: request 1000 and
// response 1400 give 1200, which is off by at most 200.
int64_t middle(const IrvosResearchTimeSynchronizationData& package) {
    return (package.system_request_time_stamp + package.system_response_time_stamp) / 2;
}

int64_t round_trip(const IrvosResearchTimeSynchronizationData& package) {
    return package.system_response_time_stamp - package.system_request_time_stamp;
}

// Outlier rejection. A package's midpoint may be off by up to half its round trip; one slow round
// trip (a loaded machine) would pull the least-squares line, and keep pulling it for as long as it
// stays in the ring (up to ten intervals of 10 s). A step whose best round trip is longer than
// twice the ring's best plus kOutlierSlackUs keeps no package and tries again at the next periodic
// call; after kMostHeldBack such steps in a row the best of them is taken, so a path that became
// slower for good still moves the ring on.
constexpr int64_t kOutlierSlackUs = 20;
constexpr int32_t kMostHeldBack = 10;

// Under the state's lock: whether `package` is an outlier of the ring (which needs two packages).
bool is_outlier_locked(const TrackerState& state, const IrvosResearchTimeSynchronizationData& package) {
    int64_t best = -1;
    size_t filled = 0;
    for (const IrvosResearchTimeSynchronizationData& kept : state.ring) {
        // A device stamp of 0 marks a slot that has not been filled yet.
        if (kept.device_time_stamp == 0) {
            continue;
        }
        ++filled;
        best = best < 0 ? round_trip(kept) : std::min(best, round_trip(kept));
    }
    return filled >= 2 && round_trip(package) > 2 * best + kOutlierSlackUs;
}

// Least squares over the ring, slot 0 the reference. Under the state's lock.
void fit_model(TrackerState& state) {
    const IrvosResearchTimeSynchronizationData& reference = state.ring[0];
    const int64_t origin_system = middle(reference);
    const int64_t origin_device = reference.device_time_stamp;
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double sxy = 0.0;
    // Slot 0 counts as a point from the start; measured from itself it is (0, 0) and adds nothing
    // to the sums. Slots fill in order, so the first empty one ends the data.
    size_t n = 1;
    for (; n < state.ring.size() && state.ring[n].device_time_stamp != 0; ++n) {
        const double x = static_cast<double>(state.ring[n].device_time_stamp - origin_device);
        const double y = static_cast<double>(middle(state.ring[n]) - origin_system);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double count = static_cast<double>(n);
    const double d = count * sxx - sx * sx;
    ClockModel& model = state.current;
    // d is 0 with a single package or when all device stamps are equal, as no slope can be derived
    // then. The model falls back to a plain offset: slope 1 and the reference's system time minus
    // its device time.
    if (d != 0.0) {
        model.origin_system = origin_system;
        model.origin_device = origin_device;
        model.slope = (count * sxy - sx * sy) / d;
        model.intercept = (sy * sxx - sx * sxy) / d;
    } else {
        model.origin_system = 0;
        model.origin_device = 0;
        model.slope = 1.0;
        model.intercept = static_cast<double>(origin_system - origin_device);
    }
}

// Takes the state's lock itself, so the caller must not hold it. Overwrites the oldest slot once
// the ring has been filled.
void add_package(TrackerState& state, const IrvosResearchTimeSynchronizationData& package) {
    const std::lock_guard lock(state.lock);
    const uint64_t size = state.ring.size();
    state.ring[state.position] = package;
    ++state.position;
    const auto initial = static_cast<uint64_t>(options.initial_interval_ms.load());
    const auto final_interval = static_cast<uint64_t>(options.final_interval_ms.load());
    // The interval stays at its initial value until the ring is full for the first time. From then
    // on it exceeds the initial value, and that second test keeps it growing after the position
    // wraps to 0. With the defaults the tenth package makes 100 ms into 200, the next ones give
    // 400, 800, 1600, 3200 and 6400, and then 12800 is capped at 10000.
    if (state.interval_ms < final_interval && (state.position >= size || state.interval_ms > initial)) {
        const double multiplier = options.multiplier.load();
        if (multiplier > 1.0) {
            const double grown = static_cast<double>(state.interval_ms) * multiplier;
            state.interval_ms = grown >= static_cast<double>(final_interval) ? final_interval
                                                                              : static_cast<uint64_t>(grown);
        } else {
            // A multiplier of 1 or less could not make the interval grow, so it goes straight to
            // the final value.
            state.interval_ms = final_interval;
        }
    }
    if (state.position >= size) {
        state.position = 0;
    }
    // The copy must come before the refit. It also carries over the device time of the last round
    // trip, which becomes the moment conversion starts to move from the old line to the new one.
    state.previous = state.current;
    fit_model(state);
}

// Forgets all that was measured, so conversion returns the caller's fallback until two new
// packages are in. The state's lock is released before the order list's mutex is taken, so the two
// are not held together.
void reset(TrackerState& state) {
    {
        const std::lock_guard lock(state.lock);
        state.attempted = false;
        state.last_attempt_ms = 0;
        state.interval_ms = static_cast<uint64_t>(options.initial_interval_ms.load());
        std::fill(state.ring.begin(), state.ring.end(), IrvosResearchTimeSynchronizationData{});
        state.position = 0;
        state.current = ClockModel{};
        state.previous = ClockModel{};
        state.held_back = 0;
    }
    const std::lock_guard lock(wrong_order->mutex);
    for (WrongOrderState& entry : wrong_order->list) {
        if (entry.eyetracker == state.eyetracker) {
            // After a reset the stamps may start lower than before; zeros let the next sample pass
            // as a first one.
            entry.last_device = 0;
            entry.last_system = 0;
            break;
        }
    }
}

IrvosResearchTimeSynchronizationData package_of(const irvos_timesync_data_t& data) {
    return {data.system_request_timestamp_us, data.device_timestamp_us, data.system_response_timestamp_us};
}

// One periodic step, meant to be called more often than it is due: it returns OK without touching
// the device until the interval has passed. The lock is taken only for short stretches and not
// across a round trip, so time stamps can still be converted while the device answers.
IrvosResearchStatus synchronize(TrackerState& state) {
    const int64_t now = hooks.now_ms.load()();
    const IrvosResearchStatus status = eyetracker_get_status(state.eyetracker);
    if (status != QALVO_STATUS_OK) {
        reset(state);
        return status;
    }
    {
        const std::lock_guard lock(state.lock);
        // A step is due at once when no attempt is recorded. The difference is compared unsigned,
        // so a clock that went backwards gives a huge value and also makes the step due.
        if (state.attempted && static_cast<uint64_t>(now - state.last_attempt_ms) < state.interval_ms) {
            return QALVO_STATUS_OK;
        }
        // The attempt is recorded before the round trips, so a failing device is tried again only
        // after the interval and not on each call.
        state.attempted = true;
        state.last_attempt_ms = now;
    }
    IrvosResearchTimeSynchronizationData best{};
    const int32_t calls = options.calls_per_sync.load();
    for (int32_t call = 0; call < calls; ++call) {
        irvos_timesync_data_t data{};
        const irvos_error_t result = hooks.round_trip.load()(state.device, &data);
        if (result != IRVOS_ERROR_NO_ERROR) {
            // One failed call ends the step and drops the packages gathered so far; the ring and
            // the lines stay as they were.
            return convert_vy_error_code(result);
        }
        const IrvosResearchTimeSynchronizationData package = package_of(data);
        {
            const std::lock_guard lock(state.lock);
            // Stored for each round trip, not just the best one, so the switch time that
            // add_package takes over is the latest device time known.
            state.current.device_time = package.device_time_stamp;
        }
        // The shortest round trip wins because its midpoint has the smallest possible error. The
        // first call is taken unconditionally, as best is still all zeros and would beat any real
        // package.
        if (call == 0 || package.system_response_time_stamp - package.system_request_time_stamp <
                             best.system_response_time_stamp - best.system_request_time_stamp) {
            best = package;
        }
    }
    {
        const std::lock_guard lock(state.lock);
        if (is_outlier_locked(state, best)) {
            if (state.held_back == 0 || round_trip(best) < round_trip(state.best_held_back)) {
                state.best_held_back = best;
            }
            // Nine outlier steps in a row return here. The tenth goes on with the best of the ten,
            // so with round trips of 500, 400 and then 450 us for the rest, the 400 us package is
            // used.
            if (++state.held_back < kMostHeldBack) {
                state.attempted = false;  // the next periodic call tries again
                return QALVO_STATUS_OK;
            }
            best = state.best_held_back;
        }
        // Any package that is kept ends the row of outliers, whether it passed the test or was
        // taken after the last try.
        state.held_back = 0;
    }
    // The block above has to end first, because add_package locks the same non-recursive mutex.
    add_package(state, best);
    time_synchronization_data_call_callbacks(state.eyetracker, best);
    return QALVO_STATUS_OK;
}

// Parses the whole text as one number; false when it is not one.
bool parse_int(const char* text, int64_t* value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    *value = parsed;
    return true;
}

bool parse_double(const char* text, double* value) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end == text) {
        return false;
    }
    *value = parsed;
    return true;
}

// ---- the time-synchronisation data stream ----

NoDestructor<StreamRegistry> data_registry;

// Hands a tracker's packages to its callbacks in the order they were collected, off the task thread.
// The thread shares its state with the worker object: when the worker goes while the thread runs
// the library's stop (a callback of it did), the thread is not waited for and ends on its own.
class DeliveryWorker {
public:
    // The id is written before the thread starts, so the thread can read it without the mutex. The
    // lambda holds its own shared pointer to the state, which keeps it alive after a detach.
    explicit DeliveryWorker(int32_t callback_id) : state_(std::make_shared<State>()) {
        state_->callback_id = callback_id;
        thread_ = std::thread([state = state_] { run(state); });
    }
    // Asks the thread to stop, then joins it if it finished and detaches it otherwise. As the
    // thread empties the queue first, this can take as long as the callbacks still to be run.
    ~DeliveryWorker() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->changed.notify_one();
        bool finished = false;
        {
            const WaitingFor waiting(state_->callback_thread);
            finished = state_->callback_thread.wait_finished();
        }
        if (finished) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    DeliveryWorker(const DeliveryWorker&) = delete;
    DeliveryWorker& operator=(const DeliveryWorker&) = delete;

    // Called from the synchronizing thread; it only copies the package and wakes the worker, so a
    // slow callback does not hold up synchronization.
    void queue(const IrvosResearchTimeSynchronizationData& package) {
        {
            const std::lock_guard lock(state_->mutex);
            state_->queued.push_back(package);
        }
        state_->changed.notify_one();
    }

private:
    struct State {
        int32_t callback_id = kNoCallbackId;
        CallbackThread callback_thread;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<IrvosResearchTimeSynchronizationData> queued;  // guarded by mutex
        bool stopping = false;                                     // guarded by mutex
    };

    // Delivers what is queued, also after the stop was asked for.
    static void run(const std::shared_ptr<State>& shared) {
        State& state = *shared;
        const CallbackThreadScope scope(state.callback_thread, shared);
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.changed.wait(lock, [&state] { return state.stopping || !state.queued.empty(); });
            // The wait ends for a package or for a stop; an empty queue therefore means stop, and
            // packages still queued are delivered before the thread ends.
            if (state.queued.empty()) {
                return;
            }
            // The package is copied out and the mutex released before the callback runs, so
            // queue() and the destructor can take the mutex during a long callback.
            IrvosResearchTimeSynchronizationData package = state.queued.front();
            state.queued.pop_front();
            lock.unlock();
            stream_deliver(*data_registry, state.callback_id, [&](stream_callback_t callback, void* user_data) {
                reinterpret_cast<IrvosResearchTimeSynchronizationDataCallback>(callback)(&package, user_data);
            });
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

struct DeliveryEntry {
    QalvoEyeTracker* eyetracker;
    int32_t callback_id;
    std::unique_ptr<DeliveryWorker> worker;
};

struct DeliveryEntries {
    std::mutex mutex;
    std::list<DeliveryEntry> list;  // appended at the end; guarded by mutex
};
NoDestructor<DeliveryEntries> entries;

IrvosResearchStatus data_subscribe(QalvoEyeTracker* eyetracker, irvos_device_t**, int32_t callback_id) {
    if (eyetracker == nullptr) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR, "Failed to subscribe to time synchronization data. NULL eye tracker supplied!");
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    // The worker and its thread are made before the mutex is taken, which keeps the locked part to
    // the list insertion.
    auto worker = std::make_unique<DeliveryWorker>(callback_id);
    const std::lock_guard lock(entries->mutex);
    entries->list.push_back(DeliveryEntry{eyetracker, callback_id, std::move(worker)});
    return QALVO_STATUS_OK;
}

IrvosResearchStatus data_unsubscribe(QalvoEyeTracker* eyetracker, irvos_device_t**, int32_t) {
    if (eyetracker == nullptr) {
        log_message(IRVOS_RESEARCH_LOG_LEVEL_ERROR,
                    "Failed to unsubscribe from time synchronization data. NULL eye tracker supplied!");
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    std::unique_ptr<DeliveryWorker> ending;
    {
        const std::lock_guard lock(entries->mutex);
        for (auto entry = entries->list.begin(); entry != entries->list.end(); ++entry) {
            if (entry->eyetracker == eyetracker) {
                // The worker is only moved out under the mutex. Ending it here could wait for a
                // callback while synchronization blocks on the same mutex, and a callback that
                // itself needs the list would never return.
                ending = std::move(entry->worker);
                entries->list.erase(entry);
                break;
            }
        }
    }
    ending.reset();  // delivers what is queued, then ends its thread
    return QALVO_STATUS_OK;
}

void data_release(int32_t callback_id) { stream_data_remove(*data_registry, callback_id); }

}  // namespace

// A name that is not known gives an invalid parameter status. A value that does not parse as a
// number leaves the option unchanged and still returns OK, while a number below the option's
// lowest is refused.
IrvosResearchStatus time_synchronization_set_global_option(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    struct IntOption {
        const char* name;
        std::atomic<int32_t>* option;
        int32_t lowest;
    };
    // The lower bounds of 1 carry rules used elsewhere: a ring has at least one slot, a step makes
    // at least one round trip, and intervals stay positive when cast to unsigned. The two options
    // open down to INT32_MIN are only compared, with 1 and with 0.
    const IntOption kIntOptions[] = {
        {"num_initial_synchronizations", &options.initial_synchronizations, INT32_MIN},
        {"initial_time_synchronization_interval", &options.initial_interval_ms, 1},
        {"final_time_synchronization_interval", &options.final_interval_ms, 1},
        {"num_calls_per_sync", &options.calls_per_sync, 1},
        {"num_packages", &options.packages, 1},
        {"disable_time_sync", &options.disable, INT32_MIN},
    };
    for (const IntOption& option : kIntOptions) {
        if (std::strcmp(name, option.name) != 0) {
            continue;
        }
        int64_t parsed = 0;
        if (!parse_int(value, &parsed)) {
            return QALVO_STATUS_OK;
        }
        if (parsed < option.lowest) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        option.option->store(static_cast<int32_t>(parsed));
        return QALVO_STATUS_OK;
    }
    if (std::strcmp(name, "interval_increase_multiplier") == 0) {
        double parsed = 0.0;
        if (!parse_double(value, &parsed)) {
            return QALVO_STATUS_OK;
        }
        // strtod also accepts texts for infinity and NaN, which would spoil the interval
        // arithmetic, so they are refused along with zero and negative values.
        if (!std::isfinite(parsed) || parsed <= 0.0) {
            return QALVO_STATUS_INVALID_PARAMETER;
        }
        options.multiplier.store(parsed);
        return QALVO_STATUS_OK;
    }
    return QALVO_STATUS_INVALID_PARAMETER;
}

// Affects later reads of the options only; a tracker already initialized keeps its ring size and
// the interval it has reached.
void time_synchronization_reset_global_options() {
    options.initial_synchronizations.store(kDefaultInitialSynchronizations);
    options.initial_interval_ms.store(kDefaultInitialIntervalMs);
    options.final_interval_ms.store(kDefaultFinalIntervalMs);
    options.multiplier.store(kDefaultMultiplier);
    options.calls_per_sync.store(kDefaultCallsPerSync);
    options.packages.store(kDefaultPackages);
    options.disable.store(0);
}

TimeSynchronizationHooks time_synchronization_default_hooks() {
    return TimeSynchronizationHooks{default_round_trip, get_time_ms, sleep_ms};
}

void time_synchronization_set_hooks(const TimeSynchronizationHooks& new_hooks) {
    hooks.round_trip.store(new_hooks.round_trip);
    hooks.now_ms.store(new_hooks.now_ms);
    hooks.sleep_ms.store(new_hooks.sleep_ms);
}

// Registers a fresh state for the tracker and runs the initial steps on the calling thread,
// sleeping between them. An error from a step ends the sequence and is returned, but the state
// stays registered, so later periodic calls can still synchronize it.
IrvosResearchStatus time_synchronization_eyetracker_initialize(QalvoEyeTracker* eyetracker, irvos_device_t* device) {
    if (eyetracker == nullptr || device == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    auto state = std::make_shared<TrackerState>();
    state->eyetracker = eyetracker;
    state->device = device;
    state->interval_ms = static_cast<uint64_t>(options.initial_interval_ms.load());
    state->ring.assign(static_cast<size_t>(options.packages.load()), IrvosResearchTimeSynchronizationData{});
    {
        const std::lock_guard lock(states->mutex);
        // A second initialization replaces the old state, so the list holds at most one per
        // tracker.
        states->list.remove_if([&](const std::shared_ptr<TrackerState>& old) { return old->eyetracker == eyetracker; });
        states->list.push_front(state);
    }
    const int32_t count = options.initial_synchronizations.load();
    if (count < 1) {
        const std::lock_guard lock(state->lock);
        // With no initial steps wanted, the present moment counts as an attempt, so the first
        // periodic call waits a full interval before it talks to the device.
        state->attempted = true;
        state->last_attempt_ms = hooks.now_ms.load()();
        return QALVO_STATUS_OK;
    }
    IrvosResearchStatus status = synchronize(*state);
    for (int32_t more = 1; more < count && status == QALVO_STATUS_OK; ++more) {
        uint64_t interval = 0;
        {
            const std::lock_guard lock(state->lock);
            interval = state->interval_ms;
        }
        // Without this pause the next call would find the step not yet due and return without a
        // package. With the defaults there is one pause of 100 ms between two steps, which can
        // give the two packages conversion needs.
        hooks.sleep_ms.load()(static_cast<int64_t>(interval));
        status = synchronize(*state);
    }
    return status;
}

IrvosResearchStatus time_synchronization_eyetracker_synchronize(QalvoEyeTracker* eyetracker) {
    const std::shared_ptr<TrackerState> state = find_state(eyetracker);
    if (state == nullptr) {
        return QALVO_STATUS_INVALID_PARAMETER;
    }
    return synchronize(*state);
}

// Picks a line by the age of the stamp: the previous line up to the switch time, a mix of both for
// half an interval after it, then the current line. The mix keeps converted times from jumping
// when a new package changes the line. The fallback is returned when synchronization is disabled,
// the tracker is unknown or fewer than two packages are in.
int64_t time_synchronization_calculate_system_time_stamp(QalvoEyeTracker* eyetracker, int64_t device_time_stamp,
                                                         int64_t fallback) {
    if (options.disable.load() != 0) {
        return fallback;
    }
    const std::shared_ptr<TrackerState> state = find_state(eyetracker);
    if (state == nullptr) {
        return fallback;
    }
    const std::lock_guard lock(state->lock);
    // One package yields only an offset and no slope, so two are required; a ring made with a
    // single slot therefore always gives the fallback.
    if (state->ring.size() < 2 || state->ring[0].device_time_stamp == 0 || state->ring[1].device_time_stamp == 0) {
        return fallback;
    }
    // The interval is in milliseconds and device stamps in microseconds: 100 ms gives a transition
    // of 50000 us.
    const double half_interval = static_cast<double>(state->interval_ms) * 1000.0 / 2.0;
    const int64_t switch_time = state->previous.device_time;
    if (device_time_stamp <= switch_time) {
        return evaluate(state->previous, device_time_stamp);
    }
    if (static_cast<double>(switch_time) + half_interval > static_cast<double>(device_time_stamp)) {
        const auto a = static_cast<double>(evaluate(state->previous, device_time_stamp));
        const auto b = static_cast<double>(evaluate(state->current, device_time_stamp));
        // The weight rises from 0 at the switch time towards 1 at the end of the transition. With
        // a half interval of 50000 us, a stamp 12500 us after the switch gets w = 0.25, three
        // quarters of the previous line and one quarter of the current.
        const double w = static_cast<double>(device_time_stamp - switch_time) / half_interval;
        return static_cast<int64_t>(a * (1.0 - w) + b * w);
    }
    return evaluate(state->current, device_time_stamp);
}

// Drops the list's reference only; a step or conversion under way on another thread finishes on
// its own reference to the state.
void time_synchronization_eyetracker_terminate(QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(states->mutex);
    states->list.remove_if([&](const std::shared_ptr<TrackerState>& state) { return state->eyetracker == eyetracker; });
}

// Returns a copy in slot order, which is not order of age once the ring has wrapped; slots not yet
// filled are all zeros. For an unknown tracker the result is empty and the interval 0.
std::vector<IrvosResearchTimeSynchronizationData> time_synchronization_get_ring(QalvoEyeTracker* eyetracker,
                                                                                uint64_t* interval_ms) {
    *interval_ms = 0;
    const std::shared_ptr<TrackerState> state = find_state(eyetracker);
    if (state == nullptr) {
        return {};
    }
    const std::lock_guard lock(state->lock);
    *interval_ms = state->interval_ms;
    return state->ring;
}

void time_synchronization_gaze_time_stamps_add(int32_t callback_id, QalvoEyeTracker* eyetracker) {
    const std::lock_guard lock(wrong_order->mutex);
    wrong_order->list.push_front(WrongOrderState{callback_id, eyetracker});
}

void time_synchronization_gaze_time_stamps_remove(int32_t callback_id) {
    const std::lock_guard lock(wrong_order->mutex);
    for (auto entry = wrong_order->list.begin(); entry != wrong_order->list.end(); ++entry) {
        if (entry->callback_id == callback_id) {
            wrong_order->list.erase(entry);
            return;
        }
    }
}

// Returns 1 when either stamp is lower than that of the last accepted sample; equal stamps pass,
// and an id without an entry gives 0. A late sample does not change the stored pair: after 1000,
// device time 990 is late and a following 995 is late too.
int time_synchronization_gaze_time_stamps_are_in_wrong_order(int32_t callback_id, int64_t device_time_stamp,
                                                             int64_t system_time_stamp) {
    QalvoEyeTracker* eyetracker = nullptr;
    {
        const std::lock_guard lock(wrong_order->mutex);
        for (WrongOrderState& entry : wrong_order->list) {
            if (entry.callback_id != callback_id) {
                continue;
            }
            if (device_time_stamp < entry.last_device || system_time_stamp < entry.last_system) {
                eyetracker = entry.eyetracker;
                break;
            }
            entry.last_device = device_time_stamp;
            entry.last_system = system_time_stamp;
            return 0;
        }
    }
    if (eyetracker == nullptr) {
        return 0;
    }
    // Logged only after the mutex is released, so other streams' checks do not wait for the
    // address and serial number lookups.
    log_message(IRVOS_RESEARCH_LOG_LEVEL_DEBUG, "Gaze sample arrived in wrong order for tracker %s (%s)",
                eyetracker_get_address(eyetracker).c_str(), eyetracker_get_serial_number(eyetracker).c_str());
    return 1;
}

IrvosResearchStatus time_synchronization_data_stream_subscribe(QalvoEyeTracker* eyetracker,
                                                               IrvosResearchTimeSynchronizationDataCallback callback,
                                                               void* user_data) {
    return stream_subscription_add(*data_registry, eyetracker, reinterpret_cast<stream_callback_t>(callback),
                                   data_subscribe, data_unsubscribe, data_release, user_data);
}

IrvosResearchStatus time_synchronization_data_stream_unsubscribe(QalvoEyeTracker* eyetracker,
                                                                 IrvosResearchTimeSynchronizationDataCallback callback) {
    return stream_subscription_remove(*data_registry, eyetracker, reinterpret_cast<stream_callback_t>(callback),
                                      data_unsubscribe);
}

// Queues for the tracker's first entry and drops the package when there is none. Holding the mutex
// across queue() keeps an unsubscribe from taking the worker away in the meantime.
void time_synchronization_data_call_callbacks(QalvoEyeTracker* eyetracker,
                                              const IrvosResearchTimeSynchronizationData& package) {
    const std::lock_guard lock(entries->mutex);
    for (DeliveryEntry& entry : entries->list) {
        if (entry.eyetracker == eyetracker) {
            entry.worker->queue(package);
            return;
        }
    }
}

void time_synchronization_initialize() {}

void time_synchronization_terminate() {
    {
        const std::lock_guard lock(states->mutex);
        states->list.clear();
    }
    const std::lock_guard lock(wrong_order->mutex);
    wrong_order->list.clear();
}

void time_synchronization_data_stream_initialize() {}

// The workers are swapped out and ended without the mutex, since ending one waits for its
// callbacks. The registry is cleared last because the workers deliver their remaining packages
// through it.
void time_synchronization_data_stream_terminate() {
    std::list<DeliveryEntry> ending;
    {
        const std::lock_guard lock(entries->mutex);
        ending.swap(entries->list);
    }
    ending.clear();
    stream_data_clear(*data_registry);
}
