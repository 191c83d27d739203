// The emulated tracker behind every connection: its state, clock, fault knobs, log, the
// registry of command sessions, the stream ticks, and the time-synchronisation answers.
// Shared by the socket server, the USB channel adapter and the sessions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tracker_emulator/internal/command_session.h"
#include "testing/tracker_emulator/internal/row_race.h"
#include "testing/tracker_emulator/internal/scheduler.h"
#include "testing/tracker_emulator/internal/stream_rows.h"
#include "testing/tracker_emulator/tracker_emulator.h"

namespace irvos::testing {

class EmulatorCore : public std::enable_shared_from_this<EmulatorCore> {
public:
    explicit EmulatorCore(TrackerEmulatorConfig config);
    ~EmulatorCore();
    EmulatorCore(const EmulatorCore&) = delete;
    EmulatorCore& operator=(const EmulatorCore&) = delete;

    void start_streaming();
    // No more ticks or delayed answers; requests that still arrive are dropped.
    void shutdown();
    bool running() const;

    // The parts of the configuration that never change.
    const TrackerEmulatorConfig& config() const { return config_; }
    // The firmware version the tracker reports now: the source's (the iup side, which an upgrade
    // changes) when one is set, else the configured one. The source is set before any session.
    std::string firmware_version() const { return firmware_source_ ? firmware_source_() : config_.firmware_version; }
    void set_firmware_source(std::function<std::string()> source) { firmware_source_ = std::move(source); }
    EmulatorClock& clock() { return clock_; }
    RequestLog& log() { return log_; }
    // Logs a connection's start (with the client type) or end.
    void log_connection(EntryKind kind, Way way, uint64_t id, uint32_t client_type = 0);
    void diagnostic(std::string_view text) const;
    // Runs `work` after `delay` on the scheduler's thread (dropped after shutdown).
    void later(std::chrono::milliseconds delay, std::function<void()> work);

    TrackerState state() const;
    // Runs `change` on the state under its lock and returns what it returns.
    template <typename Change>
    auto with_state(Change&& change) {
        std::lock_guard lock(state_mutex_);
        return change(state_);
    }
    void set_gaze_script(std::vector<GazeSample> script);

    void set_fault(uint32_t operation, OperationFault fault);
    void clear_faults();
    // The fault for one answer of `operation`, counted as used.
    std::optional<OperationFault> take_fault(uint32_t operation);
    void set_timesync_fault(TimesyncFault fault, int times);
    void set_gaze_timestamp_fault(GazeTimestampFault fault, int rows);

    uint64_t new_connection_id();
    std::shared_ptr<CommandSession> open_session(std::weak_ptr<SessionHost> host, uint64_t address, uint64_t id,
                                                 Way way);
    // The session's connection is gone: it leaves the registry and a calibration it started ends.
    void close_session(CommandSession& session);
    size_t subscribers(uint32_t xds_stream_id) const;

    // Held while rows are stamped and queued, so that rows leave in the order of their time
    // stamps whichever thread makes them (the stream timer, an answer, a test's negative row).
    std::unique_lock<std::mutex> hold_row_order();
    // A row of the stream now (empty for a stream the emulator cannot produce); made under
    // hold_row_order() and queued before it is released.
    std::vector<uint8_t> make_row(uint32_t xds_stream_id);
    std::vector<uint8_t> make_negative_row(NegativeRow kind);
    void deliver_to_all(std::span<const uint8_t> packet);
    RowRace& row_race() { return row_race_; }

    // The reply to one 18-byte time-synchronisation request and how long to hold it back;
    // nothing when the request is not one or the tracker stays silent.
    struct TimesyncReply {
        std::vector<uint8_t> bytes;
        std::chrono::milliseconds delay{0};
    };
    std::optional<TimesyncReply> answer_timesync(std::span<const uint8_t> request, Way way, uint64_t connection);

private:
    void tick();
    RowInputs row_inputs();
    // Builds a row now from fresh inputs and the state's image and custom data.
    std::vector<uint8_t> build_now(const std::function<std::vector<uint8_t>(const RowInputs&)>& build);
    // Sends `packet` to the sessions whose subscription mask has `bit` set (-1: all).
    void deliver(int bit, std::span<const uint8_t> packet);

    const TrackerEmulatorConfig config_;
    std::function<std::string()> firmware_source_;
    EmulatorClock clock_;
    RequestLog log_;

    mutable std::mutex state_mutex_;
    TrackerState state_;                     // guarded by state_mutex_
    std::vector<GazeSample> gaze_script_;    // guarded by state_mutex_
    uint64_t row_index_ = 0;                 // guarded by state_mutex_
    int64_t last_gaze_time_us_ = 0;          // guarded by state_mutex_
    std::optional<GazeTimestampFault> gaze_time_fault_;  // guarded by state_mutex_
    int gaze_time_fault_rows_ = 0;           // guarded by state_mutex_

    mutable std::mutex fault_mutex_;
    std::map<uint32_t, OperationFault> faults_;  // guarded by fault_mutex_
    TimesyncFault timesync_fault_ = TimesyncFault::kNone;  // guarded by fault_mutex_
    int timesync_fault_times_ = 0;           // guarded by fault_mutex_

    mutable std::mutex sessions_mutex_;
    std::vector<std::weak_ptr<CommandSession>> sessions_;  // guarded by sessions_mutex_
    uint64_t next_connection_id_ = 1;        // guarded by sessions_mutex_

    // Taken before state_mutex_, sessions_mutex_ and the hosts' locks; never while one is held.
    std::mutex row_order_mutex_;
    RowRace row_race_;
    std::atomic<bool> running_{true};
    Scheduler::Clock::time_point next_tick_;  // scheduler thread only
    Scheduler scheduler_;
};

}  // namespace irvos::testing
