// The tracker emulator's public face: it owns the emulated tracker and its sockets.
#include "testing/tracker_emulator/tracker_emulator.h"

#include "modules/tracker/src/itp/eqp.h"
#include "testing/tracker_emulator/internal/emulator_core.h"
#include "testing/tracker_emulator/internal/field_writer.h"
#include "testing/tracker_emulator/internal/socket_server.h"
#include "testing/tracker_emulator/internal/usb_channel_adapter.h"

namespace irvos::testing {

// Passes the public calls on to three parts: core_ has the state, clock, faults, log and
// streaming, server_ the command and time synchronisation sockets, iup_ the upgrade side. The core
// and the upgrade side exist from construction, so state, faults and clock can be set before
// start(); server_ appears only after a successful start() that asked for sockets. Notifications
// are written with a FieldWriter, framed by notification() and handed to the core for every
// command connection. The core is shared with clock_source() functions and USB peers, which may
// outlive this object.
TrackerEmulator::TrackerEmulator(TrackerEmulatorConfig config)
    : core_(std::make_shared<EmulatorCore>(std::move(config))),
      iup_(std::make_shared<IupTracker>(core_->config().generation, core_->config().firmware_version)) {
    // One tracker: the device information reports the firmware that its upgrade side installed.
    core_->set_firmware_source([iup = std::weak_ptr<IupTracker>(iup_), configured = core_->config().firmware_version] {
        // The core can outlive the emulator, so it holds the upgrade side weakly; once that is
        // gone, the configured version is reported.
        const std::shared_ptr<IupTracker> alive = iup.lock();
        return alive ? alive->firmware_version() : configured;
    });
}

// Stops explicitly because dropping core_ need not end it while others share it. This also runs
// after a caller's own stop(), so stop() must bear being called twice.
TrackerEmulator::~TrackerEmulator() { stop(); }

bool TrackerEmulator::start(std::string* error) {
    std::string ignored;
    std::string& reason = error != nullptr ? *error : ignored;
    if (server_ || !core_->running()) {
        reason = "the emulator was started before";
        return false;
    }
    const TrackerEmulatorConfig& config = core_->config();
    // With USB channels only, neither socket part is started and streaming begins directly.
    if (config.unix_socket || !config.tcp_address.empty()) {
        // Kept in a local until both parts are open, so a failed start leaves server_ null and the
        // endpoint knobs without effect.
        auto server = std::make_shared<SocketServer>(core_);
        if (!server->start(&reason)) {
            return false;
        }
        if (!config.tcp_address.empty() && !iup_->start(config.tcp_address, &reason)) {
            // The sockets are already open at this point and must be closed again to keep the
            // promise that a failure leaves nothing open.
            server->stop();
            return false;
        }
        server_ = std::move(server);
    }
    // Streaming starts last, after every endpoint has opened, so a failed start never begins it.
    core_->start_streaming();
    return true;
}

void TrackerEmulator::stop() {
    core_->shutdown();  // no rows or delayed answers from here on
    if (server_) {
        // server_ is stopped but not reset, so a later start() is still refused.
        server_->stop();
    }
    iup_->stop();
}

std::string TrackerEmulator::serial() const { return core_->config().serial; }

std::string TrackerEmulator::socket_path() const { return server_ ? server_->socket_path() : std::string(); }

// Made from the serial alone, so it is also returned before start() and when no Unix socket is
// configured.
std::string TrackerEmulator::itp_url() const { return "irvos-itp://IRVOS-" + core_->config().serial; }

std::string TrackerEmulator::tcp_url() const {
    const std::string& address = core_->config().tcp_address;
    return address.empty() ? std::string() : "iet-tcp://" + address;
}

// Goes to the upgrade side and not to the core, which fetches the version from there through the
// source set in the constructor. The configuration keeps its old value.
void TrackerEmulator::set_firmware_version(std::string version) { iup_->set_firmware_version(std::move(version)); }

void TrackerEmulator::refuse_connections() {
    // Without a socket server, before start() or with USB only, this and the other endpoint knobs
    // do nothing.
    if (server_) {
        server_->refuse();
    }
}

void TrackerEmulator::vanish() {
    if (server_) {
        server_->vanish();
    }
}

void TrackerEmulator::come_back() {
    if (server_) {
        server_->come_back();
    }
}

void TrackerEmulator::unplug() {
    if (server_) {
        server_->drop_connections();
    }
}

size_t TrackerEmulator::connection_count() const { return server_ ? server_->connection_count() : 0; }

const EmulatorClock& TrackerEmulator::clock() const { return core_->clock(); }

void TrackerEmulator::set_clock(int64_t offset_us, double drift_ppm) { core_->clock().set(offset_us, drift_ppm); }

std::function<uint64_t()> TrackerEmulator::clock_source() const {
    // Captures the core and not this, so the function stays usable after the emulator is
    // destroyed.
    return [core = core_] { return static_cast<uint64_t>(core->clock().now_us()); };
}

TrackerState TrackerEmulator::state() const { return core_->state(); }

void TrackerEmulator::update_state(const std::function<void(TrackerState&)>& change) { core_->with_state(change); }

void TrackerEmulator::set_gaze_script(std::vector<GazeSample> script) { core_->set_gaze_script(std::move(script)); }

void TrackerEmulator::set_fault(uint32_t operation, OperationFault fault) { core_->set_fault(operation, fault); }

void TrackerEmulator::clear_faults() { core_->clear_faults(); }

void TrackerEmulator::set_timesync_fault(TimesyncFault fault, int times) { core_->set_timesync_fault(fault, times); }

void TrackerEmulator::set_gaze_timestamp_fault(GazeTimestampFault fault, int rows) {
    core_->set_gaze_timestamp_fault(fault, rows);
}

namespace {

std::vector<uint8_t> notification(uint32_t operation, const FieldWriter& fields) {
    // Transaction id and status are both 0, since a notification answers no request.
    return frame_packet(EQP_TYPE_NOTIFICATION, 0, operation, 0, fields.bytes());
}

}  // namespace

void TrackerEmulator::notify(uint32_t operation) { core_->deliver_to_all(notification(operation, FieldWriter())); }

void TrackerEmulator::notify(uint32_t operation, uint32_t value) {
    FieldWriter f;
    f.u32(value);
    core_->deliver_to_all(notification(operation, f));
}

// As an overload of notify() this would make a call with a plain int ambiguous, because int
// converts equally well to uint32_t and to float.
void TrackerEmulator::notify_float(uint32_t operation, float value) {
    FieldWriter f;
    f.f16(value);
    core_->deliver_to_all(notification(operation, f));
}

void TrackerEmulator::notify(uint32_t operation, FrequencyPair pair) {
    FieldWriter f;
    f.u32_pair(pair.companion, pair.frequency_hz);
    core_->deliver_to_all(notification(operation, f));
}

void TrackerEmulator::notify(uint32_t operation, const DisplayArea& area) {
    FieldWriter f;
    // Three corners in this fixed order describe the area; the bottom right one is not sent.
    f.point3d(area.top_left);
    f.point3d(area.top_right);
    f.point3d(area.bottom_left);
    core_->deliver_to_all(notification(operation, f));
}

void TrackerEmulator::notify(uint32_t operation, std::string_view text) {
    FieldWriter f;
    f.string(std::string(text));
    core_->deliver_to_all(notification(operation, f));
}

void TrackerEmulator::send_negative_row(NegativeRow row) {
    // Held until the function returns, so that making the row and delivering it happen under one
    // hold. It needs a name: a temporary would be gone before the next line.
    const auto order = core_->hold_row_order();
    core_->deliver_to_all(core_->make_negative_row(row));
}

// The bytes go out without any framing, so a caller who wants a valid packet must supply the
// header as well.
void TrackerEmulator::send_raw(std::span<const uint8_t> bytes) { core_->deliver_to_all(bytes); }

size_t TrackerEmulator::subscribers(uint32_t xds_stream_id) const { return core_->subscribers(xds_stream_id); }

RequestLog& TrackerEmulator::log() { return core_->log(); }

IupTracker& TrackerEmulator::iup() { return *iup_; }

// Each call makes a new adapter on the same core, so USB channels meet the same state, faults and
// log as socket connections.
std::shared_ptr<ChannelPeer> TrackerEmulator::usb_peer() { return std::make_shared<UsbChannelAdapter>(core_); }

}  // namespace irvos::testing
