// A tracker emulator for tests and the demo: the tracker's side of the itp protocol and of
// time synchronisation, reached like a Morv tracker is reached.
//
//   - a Unix stream socket "IRVOS-<serial>" in the run folder (irvos::paths), as the USB device
//     service offers a tracker: the first byte of a connection is the client type (1 commands,
//     3 time synchronisation);
//   - TCP port 4455 (commands) and UDP port 4457 (time synchronisation) on a loopback address
//     of the test's choice, as a network tracker ("iet-tcp://<address>"), and TCP port 4459
//     there for the firmware upgrade protocol iup (iup());
//   - the channels of a simulated USB tracker (testing/usb_tracker_sim), each one command
//     connection, through usb_peer().
//
// Every connection has its own protocol session; the emulated tracker behind them is one.
// It streams rows to subscribed connections at its output frequency, answers every request
// of the client runtime, logs what clients sent, and has knobs for faults. See
// docs/tracker-emulator.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tracker_emulator/emulator_clock.h"
#include "testing/tracker_emulator/faults.h"
#include "testing/tracker_emulator/gaze_script.h"
#include "testing/tracker_emulator/iup_tracker.h"
#include "testing/tracker_emulator/request_log.h"
#include "testing/tracker_emulator/tracker_state.h"
#include "testing/usb_tracker_sim/channel_peer.h"

namespace irvos::testing {

inline constexpr uint16_t kEmulatorCommandPort = 4455;
inline constexpr uint16_t kEmulatorTimesyncPort = 4457;

struct TrackerEmulatorConfig {
    std::string serial = "MRV40-000000001";
    std::string model;  // empty: the model code, the serial's first five characters
    std::string generation = "MRV4";
    std::string firmware_version = "2.3.0";
    // The highest protocol version the tracker speaks; it answers 1000 with the highest offered
    // version up to this one.
    uint32_t protocol_version = 0x10008;
    uint32_t timesync_version = 0x01000000;  // answer of a type-2 time-synchronisation request
    bool unix_socket = true;  // "IRVOS-<serial>" in the run folder
    std::string tcp_address;  // a 127.x.y.z address for TCP 4455 and UDP 4457; empty: none
    int64_t clock_offset_us = 0;
    double clock_drift_ppm = 0.0;
    std::vector<GazeSample> gaze_script;  // empty: the default circle
    TrackerState state;  // the starting state; state.output_frequency_hz is the stream rate
    // The emulator's own messages (a socket it could not make, a refused peer); none by default.
    std::function<void(std::string_view)> diagnostics;
};

class EmulatorCore;
class SocketServer;

class TrackerEmulator {
public:
    explicit TrackerEmulator(TrackerEmulatorConfig config = {});
    ~TrackerEmulator();  // stops; the socket file goes
    TrackerEmulator(const TrackerEmulator&) = delete;
    TrackerEmulator& operator=(const TrackerEmulator&) = delete;

    // Opens the endpoints and starts streaming; false (with the reason) when an endpoint cannot
    // be opened. Nothing is left open on failure.
    bool start(std::string* error = nullptr);
    void stop();

    // Where clients find it.
    std::string serial() const;
    std::string socket_path() const;  // "<run folder>/IRVOS-<serial>"
    std::string itp_url() const;      // "irvos-itp://IRVOS-<serial>"
    std::string tcp_url() const;      // "iet-tcp://<address>", empty without TCP

    // The firmware the tracker runs from now on, as its device information and its upgrade side
    // report it (an upgrade over iup changes it as well, docs/tracker-emulator.md).
    void set_firmware_version(std::string version);

    // Endpoint knobs.
    void refuse_connections();  // the socket file stays, nobody listens (connect: ECONNREFUSED)
    void vanish();              // the socket file goes and nobody listens (connect: ENOENT)
    void come_back();           // listening again, the socket file back
    void unplug();              // every socket connection is dropped (USB channels are the simulator's)
    size_t connection_count() const;  // open socket connections (commands and time synchronisation)

    // The tracker's clock.
    const EmulatorClock& clock() const;
    void set_clock(int64_t offset_us, double drift_ppm = 0.0);
    // The tracker clock as unsigned microseconds, for UsbTrackerSim::set_clock: time
    // synchronisation over USB then answers from this emulator's clock.
    std::function<uint64_t()> clock_source() const;

    // The emulated tracker's state.
    TrackerState state() const;
    void update_state(const std::function<void(TrackerState&)>& change);
    void set_gaze_script(std::vector<GazeSample> script);  // empty: the default circle

    // Fault knobs.
    void set_fault(uint32_t operation, OperationFault fault);
    void clear_faults();
    void set_timesync_fault(TimesyncFault fault, int times = 0);  // times 0: until changed
    void set_gaze_timestamp_fault(GazeTimestampFault fault, int rows = 1);

    // On demand, to every command connection: a notification of the given operation id with
    // the payload its kind carries (1040, 1050, 1240-1272, 1410, 3020, 3030 carry none; 3110,
    // 3180, 3220 a u32; 1640 a float; 1680 a pair; 1450 a display area; 3200, 3210 a text).
    void notify(uint32_t operation);
    void notify(uint32_t operation, uint32_t value);
    void notify_float(uint32_t operation, float value);
    void notify(uint32_t operation, FrequencyPair pair);
    void notify(uint32_t operation, const DisplayArea& area);
    void notify(uint32_t operation, std::string_view text);
    void send_negative_row(NegativeRow row);
    void send_raw(std::span<const uint8_t> bytes);  // any bytes, to every command connection

    // Connections subscribed to the stream with this xds id.
    size_t subscribers(uint32_t xds_stream_id) const;

    RequestLog& log();

    // The firmware upgrade side on TCP port 4459 (only with a tcp_address): its knobs and what
    // clients did there. The endpoint knobs above leave it alone.
    IupTracker& iup();

    // A ChannelPeer for UsbTrackerSim: each open channel is one command connection of this
    // emulator. Answers go back on the channel they came from; stream rows go to all
    // subscribed channels as one record.
    std::shared_ptr<ChannelPeer> usb_peer();

private:
    std::shared_ptr<EmulatorCore> core_;
    std::shared_ptr<SocketServer> server_;
    std::shared_ptr<IupTracker> iup_;
};

}  // namespace irvos::testing
