// The emulated tracker: state, faults, sessions, stream ticks and time synchronisation.
#include "testing/tracker_emulator/internal/emulator_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "testing/tracker_emulator/internal/stream_catalog.h"

namespace irvos::testing {

namespace {

// Drives the emulated tracker: a tick that reschedules itself stamps one set of row inputs, builds
// a packet for each subscribed stream and passes it to the hosts of the sessions that want it.
// Tracker state, faults and the session list have separate mutexes, and packets are delivered with
// the session list unlocked. Sessions are held weakly, so whoever opened one must keep it alive.
// The core itself has to be owned by a shared_ptr before start_streaming or open_session is
// called.
constexpr float kMaxRateHz = 1200.0f;

// Takes one use of a counted fault: `times` 0 means "until changed".
template <typename Fault>
void use_once(int& times, Fault& fault, Fault none) {
    // A count of 1 drops to 0 and clears the fault; a count that is already 0 fails the first
    // test, so the fault stays.
    if (times > 0 && --times == 0) {
        fault = none;
    }
}

// The configured rate, within what the tracker can do, is one of the frequencies it lists.
void settle_rate(TrackerState& s) {
    s.output_frequency_hz = std::clamp(s.output_frequency_hz, 1.0f, kMaxRateHz);
    if (std::find(s.output_frequencies.begin(), s.output_frequencies.end(), s.output_frequency_hz) ==
        s.output_frequencies.end()) {
        // upper_bound keeps an ascending list ascending, which a plain push_back would not.
        s.output_frequencies.insert(
            std::upper_bound(s.output_frequencies.begin(), s.output_frequencies.end(), s.output_frequency_hz),
            s.output_frequency_hz);
    }
    // The pairs hold whole hertz, so a rate of 59.94 is looked up as 59.
    const auto whole = static_cast<uint32_t>(s.output_frequency_hz);
    uint32_t companion = 0;
    for (const FrequencyPair& p : s.frequency_pairs) {
        if (p.frequency_hz == whole) {
            s.frequency_companion = p.companion;
            return;
        }
        companion = std::max(companion, p.companion);
    }
    // One above the largest companion seen cannot clash with a listed one; an empty list gives 1.
    s.frequency_pairs.push_back(FrequencyPair{companion + 1, whole});
    s.frequency_companion = companion + 1;
}

}  // namespace

// The parameter has been moved from after the first initialiser, so the others read config_. The
// state and script are copies, which leaves the configured values unchanged when the running ones
// are altered.
EmulatorCore::EmulatorCore(TrackerEmulatorConfig config)
    : config_(std::move(config)),
      clock_(config_.clock_offset_us, config_.clock_drift_ppm),
      state_(config_.state),
      gaze_script_(config_.gaze_script) {
    settle_rate(state_);
}

EmulatorCore::~EmulatorCore() { shutdown(); }

void EmulatorCore::start_streaming() {
    next_tick_ = Scheduler::Clock::now();
    // The queued work holds only a weak pointer, so a waiting tick does not keep the core alive;
    // once the core is gone the chain of ticks ends.
    scheduler_.at(next_tick_, [weak = weak_from_this()] {
        if (auto core = weak.lock()) {
            core->tick();
        }
    });
}

void EmulatorCore::shutdown() {
    // Cleared before the scheduler stops, so a tick that still starts in between returns without
    // queueing another.
    running_.store(false);
    scheduler_.stop();
}

bool EmulatorCore::running() const { return running_.load(); }

void EmulatorCore::diagnostic(std::string_view text) const {
    if (config_.diagnostics) {
        config_.diagnostics(text);
    }
}

void EmulatorCore::later(std::chrono::milliseconds delay, std::function<void()> work) {
    scheduler_.at(Scheduler::Clock::now() + delay, std::move(work));
}

TrackerState EmulatorCore::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

void EmulatorCore::set_gaze_script(std::vector<GazeSample> script) {
    std::lock_guard lock(state_mutex_);
    gaze_script_ = std::move(script);
}

void EmulatorCore::set_fault(uint32_t operation, OperationFault fault) {
    std::lock_guard lock(fault_mutex_);
    faults_[operation] = fault;
}

void EmulatorCore::clear_faults() {
    std::lock_guard lock(fault_mutex_);
    faults_.clear();
    timesync_fault_ = TimesyncFault::kNone;
}

std::optional<OperationFault> EmulatorCore::take_fault(uint32_t operation) {
    std::lock_guard lock(fault_mutex_);
    auto it = faults_.find(operation);
    if (it == faults_.end()) {
        return std::nullopt;
    }
    // Copied before the count is spent, because erase destroys the entry. With times 2, the first
    // call leaves 1, the second erases the entry and still returns the fault, and the third finds
    // nothing.
    const OperationFault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) {
        faults_.erase(it);
    }
    return fault;
}

void EmulatorCore::set_timesync_fault(TimesyncFault fault, int times) {
    std::lock_guard lock(fault_mutex_);
    timesync_fault_ = fault;
    timesync_fault_times_ = times;
}

void EmulatorCore::set_gaze_timestamp_fault(GazeTimestampFault fault, int rows) {
    std::lock_guard lock(state_mutex_);
    gaze_time_fault_ = fault;
    gaze_time_fault_rows_ = rows;
}

uint64_t EmulatorCore::new_connection_id() {
    std::lock_guard lock(sessions_mutex_);
    return next_connection_id_++;
}

std::shared_ptr<CommandSession> EmulatorCore::open_session(std::weak_ptr<SessionHost> host, uint64_t address,
                                                           uint64_t id, Way way) {
    auto session = std::make_shared<CommandSession>(shared_from_this(), std::move(host), address, id, way);
    std::lock_guard lock(sessions_mutex_);
    // Sessions that died without close_session are dropped here, so the list does not keep
    // growing.
    std::erase_if(sessions_, [](const std::weak_ptr<CommandSession>& s) { return s.expired(); });
    sessions_.push_back(session);
    return session;
}

void EmulatorCore::close_session(CommandSession& session) {
    {
        std::lock_guard lock(sessions_mutex_);
        std::erase_if(sessions_, [&](const std::weak_ptr<CommandSession>& s) {
            auto live = s.lock();
            return !live || live.get() == &session;
        });
    }
    // A calibration belongs to the connection that started it. If that client leaves halfway, the
    // flag would otherwise stay set with nobody left to end it.
    with_state([&](TrackerState& state) {
        if (state.calibrating && state.calibrating_connection == session.id()) {
            state.calibrating = false;
            state.calibrating_connection = 0;
        }
    });
    log_connection(EntryKind::kDisconnected, session.way(), session.id());
}

void EmulatorCore::log_connection(EntryKind kind, Way way, uint64_t id, uint32_t client_type) {
    LogEntry entry;
    entry.kind = kind;
    entry.way = way;
    entry.connection = id;
    // Connection entries have no operation, so this field carries the client type instead.
    entry.operation = client_type;
    log_.add(std::move(entry));
}

size_t EmulatorCore::subscribers(uint32_t xds_stream_id) const {
    const int bit = stream_bit(xds_stream_id);
    // A stream without a subscription bit has no subscribers, and a negative shift below would be
    // undefined.
    if (bit < 0) {
        return 0;
    }
    std::lock_guard lock(sessions_mutex_);
    return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& weak) {
        auto s = weak.lock();
        return s && (s->subscriptions() & (1u << bit)) != 0;
    }));
}

// Gathers what one moment's rows share and uses up one row index, so a row made by make_row also
// advances the script. The image, wearable and custom data pointers are left to the caller, since
// they point into the tracker state and must be set where that state is held.
RowInputs EmulatorCore::row_inputs() {
    RowInputs in;
    int64_t now = clock_.now_us();
    std::lock_guard lock(state_mutex_);
    if (gaze_time_fault_ && gaze_time_fault_rows_ > 0) {
        // After a row at 5,000,000 us, a duplicate is stamped 5,000,000 and a backwards row
        // 4,999,000. The faulty stamp is remembered below, so a second backwards row gets
        // 4,998,000.
        now = *gaze_time_fault_ == GazeTimestampFault::kDuplicate ? last_gaze_time_us_ : last_gaze_time_us_ - 1000;
        if (--gaze_time_fault_rows_ == 0) {
            gaze_time_fault_.reset();
        }
    }
    last_gaze_time_us_ = now;
    in.time_us = now;
    in.index = row_index_++;
    // The script repeats: with 3 samples, index 7 plays sample 1. Testing for an empty script
    // first avoids a modulo by zero.
    in.gaze = gaze_script_.empty() ? circle_sample(in.index, state_.output_frequency_hz)
                                   : gaze_script_[in.index % gaze_script_.size()];
    in.head = state_.head;
    if (state_.head_sway_s > 0) {
        // Sway follows the row index, not the clock, so time stamp faults do not disturb it. At 60
        // Hz with a sway of 4 s, row 60 is at 1 s, a quarter turn, and y gains the full 0.3.
        const double seconds = static_cast<double>(in.index) / std::clamp(state_.output_frequency_hz, 1.0f, kMaxRateHz);
        in.head.y += 0.3 * std::sin(2.0 * std::numbers::pi * seconds / state_.head_sway_s);
    }
    in.display_area = state_.display_area;
    in.presence_status = state_.presence_status;
    return in;
}

std::vector<uint8_t> EmulatorCore::build_now(const std::function<std::vector<uint8_t>(const RowInputs&)>& build) {
    // row_inputs locks state_mutex_ itself, so it must return before the lock below is taken. That
    // lock then covers the build, because the inputs point into state_.
    RowInputs in = row_inputs();
    std::lock_guard lock(state_mutex_);
    in.image = &state_.image;
    in.wearable = &state_.wearable;
    in.custom_data = &state_.custom_stream_data;
    return build(in);
}

std::unique_lock<std::mutex> EmulatorCore::hold_row_order() {
    std::unique_lock lock(row_order_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Signalled before blocking, because this thread can announce nothing while it sleeps in
        // lock().
        row_race_.answer_rows_waiting();
        lock.lock();
    }
    return lock;
}

std::vector<uint8_t> EmulatorCore::make_row(uint32_t xds_stream_id) {
    return build_now([&](const RowInputs& in) { return build_stream_row(xds_stream_id, in); });
}

std::vector<uint8_t> EmulatorCore::make_negative_row(NegativeRow kind) {
    return build_now([&](const RowInputs& in) { return build_negative_row(kind, in); });
}

void EmulatorCore::tick() {
    if (!running()) {
        return;
    }
    float rate = 0;
    bool paused = false;
    with_state([&](const TrackerState& state) {
        // Clamped again because the state can change after construction; a rate of 0 would make
        // the period below infinite.
        rate = std::clamp(state.output_frequency_hz, 1.0f, kMaxRateHz);
        paused = state.paused;
    });
    uint32_t wanted = 0;
    {
        std::lock_guard lock(sessions_mutex_);
        for (const auto& weak : sessions_) {
            if (auto s = weak.lock()) {
                // The union of the masks lets the loop below skip streams that nobody asked for.
                wanted |= s->subscriptions();
            }
        }
    }
    // While paused or without subscribers no row index is used, so the gaze resumes where it
    // stopped; the tick still reschedules itself.
    if (!paused && wanted != 0) {
        // Held from stamping until the last delivery, so rows made by another holder of this lock
        // cannot slip between a stamp and its sending.
        const auto order = hold_row_order();
        // Read once per tick, so the rows of the different streams share one time stamp and index.
        RowInputs in = row_inputs();
        row_race_.timer_row_stamped();
        const auto streams = known_streams();
        for (size_t bit = 0; bit < streams.size(); ++bit) {
            if ((wanted & (1u << bit)) == 0) {
                continue;
            }
            std::vector<uint8_t> packet;
            // The pointers are set again for each stream and used only inside this call. The
            // packet owns its bytes, so it can be delivered afterwards.
            with_state([&](const TrackerState& state) {
                in.image = &state.image;
                in.wearable = &state.wearable;
                in.custom_data = &state.custom_stream_data;
                packet = build_stream_row(streams[bit].xds_id, in);
            });
            deliver(static_cast<int>(bit), packet);
        }
    }
    // The next tick keeps the rate on average; after a long stall it starts afresh instead of
    // sending a burst.
    const auto period = std::chrono::duration_cast<Scheduler::Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto now = Scheduler::Clock::now();
    // Counted from the planned time rather than from now, so small delays do not add up.
    next_tick_ += period;
    // At 100 Hz, with the next tick planned for 130 ms: at 145 ms the plan stands and the tick
    // runs at once to catch up, but at 155 ms the limit of 150 is passed and it moves to 165.
    if (next_tick_ + 2 * period < now) {
        next_tick_ = now + period;
    }
    scheduler_.at(next_tick_, [weak = weak_from_this()] {
        if (auto core = weak.lock()) {
            core->tick();
        }
    });
}

void EmulatorCore::deliver(int bit, std::span<const uint8_t> packet) {
    if (packet.empty()) {
        return;
    }
    // Strong references are collected under the lock and used after it, so a host that closes a
    // session from within deliver does not block on sessions_mutex_.
    std::vector<std::shared_ptr<CommandSession>> live;
    {
        std::lock_guard lock(sessions_mutex_);
        for (const auto& weak : sessions_) {
            auto s = weak.lock();
            // A negative bit selects every live session, whatever it subscribes to; deliver_to_all
            // relies on this.
            if (s && (bit < 0 || (s->subscriptions() & (1u << bit)) != 0)) {
                live.push_back(std::move(s));
            }
        }
    }
    // One delivery per host, so that a host with many sessions can send the packet once.
    std::vector<std::pair<std::shared_ptr<SessionHost>, std::vector<uint64_t>>> hosts;
    for (const auto& s : live) {
        auto host = s->host().lock();
        if (!host) {
            continue;
        }
        // Hosts are matched by pointer identity: three sessions on one host become one entry with
        // three addresses.
        auto it = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == host; });
        if (it == hosts.end()) {
            hosts.emplace_back(host, std::vector<uint64_t>{});
            it = std::prev(hosts.end());
        }
        it->second.push_back(s->address());
    }
    for (const auto& [host, addresses] : hosts) {
        host->deliver(addresses, packet);
    }
}

void EmulatorCore::deliver_to_all(std::span<const uint8_t> packet) { deliver(-1, packet); }

std::optional<EmulatorCore::TimesyncReply> EmulatorCore::answer_timesync(std::span<const uint8_t> request, Way way,
                                                                         uint64_t connection) {
    // The 18-byte packet is in the host's byte order.
    uint32_t type = 0;
    // Type and sequence stay 0 in the log when the request has the wrong size.
    uint32_t sequence = 0;
    if (request.size() == 18) {
        std::memcpy(&type, request.data(), 4);
        std::memcpy(&sequence, request.data() + 4, 4);
    }
    LogEntry entry;
    entry.kind = EntryKind::kTimesync;
    entry.way = way;
    entry.connection = connection;
    entry.operation = type;
    entry.transaction_id = sequence;
    entry.payload_ok = request.size() == 18 && (type == 1 || type == 2);
    // Logged before the checks and faults, so refused and deliberately unanswered requests appear
    // too.
    log_.add(std::move(entry));
    if (request.size() != 18 || (type != 1 && type != 2)) {
        return std::nullopt;
    }
    TimesyncFault fault = TimesyncFault::kNone;
    {
        std::lock_guard lock(fault_mutex_);
        fault = timesync_fault_;
        // Only a well-formed request gets this far, so a malformed one does not use up a counted
        // fault.
        use_once(timesync_fault_times_, timesync_fault_, TimesyncFault::kNone);
    }
    if (fault == TimesyncFault::kSilent) {
        return std::nullopt;
    }
    TimesyncReply reply;
    reply.bytes.assign(18, 0);
    // The subtraction is unsigned: a stale answer to sequence 0 carries 4,294,967,295.
    const uint32_t answered = fault == TimesyncFault::kStaleSequence ? sequence - 1 : sequence;
    std::memcpy(reply.bytes.data(), &type, 4);
    std::memcpy(reply.bytes.data() + 4, &answered, 4);
    if (type == 1) {
        const int64_t now = clock_.now_us();
        // A clock at 12,345,678 us is sent as 12 seconds and 345,678 microseconds. The clock never
        // reads below 0, so both parts fit an unsigned field.
        const auto seconds = static_cast<uint32_t>(now / 1'000'000);
        const auto micros = static_cast<uint32_t>(now % 1'000'000);
        std::memcpy(reply.bytes.data() + 8, &seconds, 4);
        std::memcpy(reply.bytes.data() + 12, &micros, 4);
    } else {
        std::memcpy(reply.bytes.data() + 8, &config_.timesync_version, 4);
    }
    if (fault == TimesyncFault::kShort) {
        reply.bytes.resize(17);
    } else if (fault == TimesyncFault::kLong) {
        reply.bytes.resize(19, 0);
    } else if (fault == TimesyncFault::kSlow) {
        // Only recorded in the reply; the caller has to do the waiting.
        reply.delay = kSlowTimesyncDelay;
    }
    return reply;
}

}  // namespace irvos::testing
