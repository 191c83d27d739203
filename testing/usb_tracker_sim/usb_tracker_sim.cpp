// The simulated tracker's public operations: they reach its state under its lock or run on
// its server thread.
#include <chrono>
#include <thread>

#include "testing/usb_tracker_sim/internal/sim_impl.h"

namespace irvos::testing {

using usbhost::Status;

UsbTrackerSim::UsbTrackerSim(UsbTrackerSimConfig config, std::shared_ptr<ChannelPeer> peer)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(peer))) {}

// A tracker that goes away leaves the bus first, so its peer hears on_close for every open
// channel and never sends to a sink that is gone.
UsbTrackerSim::~UsbTrackerSim() { unplug(); }

bool UsbTrackerSim::plug() {
    bool ok = false;
    // ok is captured by reference and read right after the call, so run_on_server must not return
    // before the lambda has finished.
    impl_->run_on_server([&] { ok = impl_->do_plug(); });
    return ok;
}

void UsbTrackerSim::unplug() {
    impl_->run_on_server([&] { impl_->do_unplug(); });
}

bool UsbTrackerSim::plugged() const {
    std::lock_guard lock(impl_->mutex_);
    // key_ doubles as the attachment state: an empty key means off the bus.
    return !impl_->key_.empty();
}

std::string UsbTrackerSim::key() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->key_;
}

uint16_t UsbTrackerSim::product_id() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->product_id_;
}

void UsbTrackerSim::fail_control(uint16_t request, Fault fault, int count, int skip) {
    std::lock_guard lock(impl_->mutex_);
    // Faults add up rather than replace each other. With count 2 and skip 1, the first matching
    // request is answered and the next two fail.
    impl_->control_faults_.push_back({request, fault, count, skip});
}

void UsbTrackerSim::fail_bulk_out(Fault fault, int count) {
    std::lock_guard lock(impl_->mutex_);
    // A bulk write has no request code, so that field gets the match-all value; skip 0 lets no
    // write through first.
    impl_->bulk_faults_.push_back({0xFFFF, fault, count, 0});
}

void UsbTrackerSim::set_busy(bool busy) {
    std::lock_guard lock(impl_->mutex_);
    impl_->busy_ = busy;
}

void UsbTrackerSim::set_denied(bool denied) {
    std::lock_guard lock(impl_->mutex_);
    impl_->denied_ = denied;
}

void UsbTrackerSim::set_in_chunk_size(size_t bytes) {
    std::lock_guard lock(impl_->mutex_);
    // 0 becomes 1, so that a read can still move the stream forward.
    impl_->config_.in_chunk_size = bytes == 0 ? 1 : bytes;
}

void UsbTrackerSim::set_dfu_failure(uint8_t status) {
    std::lock_guard lock(impl_->mutex_);
    impl_->dfu_failure_ = status;
}

void UsbTrackerSim::set_dfu_busy_polls(uint32_t polls) {
    std::lock_guard lock(impl_->mutex_);
    impl_->config_.dfu_busy_polls = polls;
}

void UsbTrackerSim::set_clock(std::function<uint64_t()> clock_us) {
    std::lock_guard lock(impl_->mutex_);
    impl_->clock_ = std::move(clock_us);
}

void UsbTrackerSim::inject_in(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(impl_->mutex_);
        // true marks raw stream bytes, which the chunk size may cut; inject_in_completion passes
        // false for one exact completion. The bytes are copied, so the caller's span need only
        // last for the call.
        impl_->in_queue_.push_back(Impl::InItem{true, Status::kSuccess, {bytes.begin(), bytes.end()}, 0});
    }
    // Called after the lock is released, so a woken thread need not wait for this one to let go of
    // mutex_.
    impl_->wake();
}

void UsbTrackerSim::inject_in_completion(Status status, std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(impl_->mutex_);
        impl_->in_queue_.push_back(Impl::InItem{false, status, {bytes.begin(), bytes.end()}, 0});
    }
    impl_->wake();
}

std::vector<ControlRecord> UsbTrackerSim::control_log() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->control_log_;
}

std::vector<BulkRecord> UsbTrackerSim::bulk_out_log() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->bulk_log_;
}

std::vector<uint32_t> UsbTrackerSim::open_channels() const {
    std::lock_guard lock(impl_->mutex_);
    std::vector<uint32_t> channels;
    for (uint32_t channel = 0; channel < 32; ++channel) {
        // Bit n stands for channel n, so 0x5 gives {0, 2}. The unsigned 1u keeps the shift to bit
        // 31 well defined.
        if ((impl_->open_channels_ & (1u << channel)) != 0) {
            channels.push_back(channel);
        }
    }
    return channels;
}

std::vector<uint8_t> UsbTrackerSim::firmware_image() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->firmware_image_;
}

// Takes no lock, so the condition may call the locking accessors. It is tested before the
// deadline, so a timeout of 0 still checks once and a condition met during the last sleep counts.
bool UsbTrackerSim::wait_until(const std::function<bool()>& condition, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace irvos::testing
