// The simulated tracker's state and server, shared by its two source files: sim_server.cpp
// (socket, connections, frames) and sim_requests.cpp (what the tracker does with requests).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbhost/internal/fd.h"
#include "platform/usbhost/simulated_wire.h"
#include "testing/usb_tracker_sim/usb_tracker_sim.h"

namespace irvos::testing {

class UsbTrackerSim::Impl final : public ChannelSink {
public:
    Impl(UsbTrackerSimConfig config, std::shared_ptr<ChannelPeer> peer);
    ~Impl() override;

    void send_to_channels(uint32_t mask, std::span<const uint8_t> bytes) override;

    // Runs `work` on the server thread (at once when called there) and waits for it.
    void run_on_server(const std::function<void()>& work);

    // Server thread only.
    bool do_plug();
    void do_unplug();

    struct Reply {
        bool answer = true;  // false: leave the request unanswered
        bool remove = false;  // leave the bus instead of answering
        usbhost::Status status = usbhost::Status::kSuccess;
        std::vector<uint8_t> payload;
    };
    // Peer calls collected under the lock and made after it is released.
    using Deferred = std::vector<std::function<void()>>;

    // sim_requests.cpp; called with mutex_ held.
    Reply handle_control(const usbhost::ControlSetup& setup, std::span<const uint8_t> out_data, Deferred& later);
    Reply handle_bulk_out(uint8_t endpoint, std::span<const uint8_t> data, Deferred& later);
    std::vector<uint8_t> describe() const;
    struct FaultRule {
        uint16_t request;  // 0xFFFF: any
        Fault fault;
        int count;         // requests still to fail
        int skip;          // matching requests still to pass first
    };
    bool take_fault(std::vector<FaultRule>& faults, uint16_t request, Fault* fault);
    void close_all_channels(Deferred& later);
    void schedule_reenumeration(uint16_t product_id);

    struct InItem {
        bool raw = true;  // part of the byte stream; otherwise exactly one completion
        usbhost::Status status = usbhost::Status::kSuccess;
        std::vector<uint8_t> bytes;
        size_t offset = 0;
    };

    struct Connection {
        usbhost::UniqueFd fd;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;  // guarded by mutex_
        bool owner = false;
        bool in_stream = false;
        uint32_t in_max = 0;
        bool dead = false;
    };

    void serve();
    void handle_frame(Connection& connection, usbhost::wire::Frame frame);
    void feed_in_streams();
    // With mutex_ held: completes the reader's waiting IN read with `record` from the calling
    // thread. False when it cannot (no reader waiting, data queued before it, too large); *flush
    // is set when the socket did not take it all, which the server thread then finishes.
    bool complete_in_directly(const std::vector<uint8_t>& record, bool* flush);
    // Server thread: in_reader_ becomes the first live IN-stream connection.
    void refresh_in_reader();
    void wake();

    mutable std::mutex mutex_;
    std::condition_variable done_;
    UsbTrackerSimConfig config_;                // guarded by mutex_
    std::shared_ptr<ChannelPeer> peer_;
    std::function<uint64_t()> clock_;           // guarded by mutex_
    uint16_t product_id_;                       // guarded by mutex_
    std::string key_;                           // guarded by mutex_; empty when unplugged
    uint32_t generation_ = 0;
    uint32_t session_token_ = 0;                // guarded by mutex_; 0 when nobody holds the device
    bool busy_ = false;                         // guarded by mutex_
    bool denied_ = false;                       // guarded by mutex_
    std::vector<FaultRule> control_faults_;     // guarded by mutex_
    std::vector<FaultRule> bulk_faults_;        // guarded by mutex_
    std::deque<InItem> in_queue_;               // guarded by mutex_
    // The connection whose IN stream takes the records; its `out` is guarded by mutex_, as the
    // data channel's thread completes reads on it directly.
    Connection* in_reader_ = nullptr;           // guarded by mutex_
    std::vector<ControlRecord> control_log_;    // guarded by mutex_
    std::vector<BulkRecord> bulk_log_;          // guarded by mutex_
    uint32_t open_channels_ = 0;                // guarded by mutex_; bit n: channel n open
    std::vector<uint8_t> time_sync_block_;      // guarded by mutex_
    std::vector<uint8_t> scp_request_;          // guarded by mutex_
    // DFU (upgrade mode), guarded by mutex_.
    uint8_t dfu_state_ = 2;  // dfuIDLE
    uint8_t dfu_status_ = 0;
    uint8_t dfu_failure_ = 0;
    std::vector<uint8_t> dfu_header_;
    std::vector<uint8_t> dfu_payload_;
    uint32_t dfu_expected_ = 0;
    uint32_t dfu_busy_left_ = 0;
    bool dfu_manifesting_ = false;
    std::vector<uint8_t> firmware_image_;
    // A pending re-enumeration: the personality to come back with, and when.
    uint16_t reenumerate_to_ = 0;               // guarded by mutex_; 0: none
    uint64_t reenumerate_at_ms_ = 0;            // guarded by mutex_

    // Server thread only.
    usbhost::UniqueFd listener_;
    std::filesystem::path socket_path_;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool unplug_requested_ = false;

    // Work handed to the server thread.
    std::deque<std::function<void()>> work_;    // guarded by mutex_
    uint64_t work_done_ = 0;                    // guarded by mutex_
    uint64_t work_posted_ = 0;                  // guarded by mutex_

    std::atomic<bool> running_{true};
    usbhost::UniqueFd wake_fd_;
    std::thread::id server_id_;
    std::thread thread_;
};

}  // namespace irvos::testing
