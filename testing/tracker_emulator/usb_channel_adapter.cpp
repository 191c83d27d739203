// The emulator behind a simulated USB tracker's channels.
#include "testing/tracker_emulator/internal/usb_channel_adapter.h"

#include <algorithm>

#include "testing/tracker_emulator/internal/emulator_core.h"

namespace irvos::testing {

// Ties each USB data channel to one command session of the emulator core. on_open, or the first
// data if no open came before, creates the session through session_for; on_data feeds it, on_close
// takes it out. send and deliver go the other way, through the sink remembered from the latest
// session_for call. mutex_ guards the session map and the sink, while the core is held weakly:
// once it is gone or stopped, no session is handed out.
std::shared_ptr<CommandSession> UsbChannelAdapter::session_for(ChannelSink& sink, uint32_t channel) {
    auto core = core_.lock();
    if (!core || !core->running()) {
        return nullptr;
    }
    std::shared_ptr<CommandSession> session;
    bool opened = false;
    {
        std::lock_guard lock(mutex_);
        sink_ = &sink;
        auto& slot = sessions_[channel];
        if (!slot) {
            slot = core->open_session(weak_from_this(), channel, core->new_connection_id(), Way::kUsb);
            opened = true;
        }
        session = slot;
    }
    if (opened) {
        core->log_connection(EntryKind::kConnected, Way::kUsb, session->id(), 1);  // a channel carries commands
    }
    return session;
}

void UsbChannelAdapter::on_open(ChannelSink& sink, uint32_t channel) { session_for(sink, channel); }

void UsbChannelAdapter::on_close(uint32_t channel) {
    std::shared_ptr<CommandSession> session;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(channel);
        if (it == sessions_.end()) {
            return;
        }
        // Taken out under the lock but closed after it, because send and deliver lock the same
        // mutex and would deadlock if closing led to them.
        session = std::move(it->second);
        sessions_.erase(it);
        if (sessions_.empty()) {
            sink_ = nullptr;  // the simulator may be on its way out
        }
    }
    if (auto core = core_.lock()) {
        core->close_session(*session);
    }
}

void UsbChannelAdapter::on_data(ChannelSink& sink, uint32_t channel, std::span<const uint8_t> bytes) {
    if (auto session = session_for(sink, channel)) {
        session->feed(bytes);
    }
}

void UsbChannelAdapter::send(uint64_t address, std::span<const uint8_t> bytes, WriteMode mode) {
    const auto channel = static_cast<uint32_t>(address);
    std::lock_guard lock(mutex_);
    if (sink_ == nullptr || sessions_.count(channel) == 0 || bytes.empty()) {
        return;
    }
    // Records are not paced: each piece is a record of its own.
    const size_t piece = piece_size(mode, bytes.size());
    // 20 bytes with a piece size of 8 go out as records of 8, 8 and 4. Empty input has already
    // returned above.
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
        sink_->send(channel, bytes.subspan(offset, std::min(piece, bytes.size() - offset)));
    }
}

void UsbChannelAdapter::deliver(std::span<const uint64_t> addresses, std::span<const uint8_t> packet) {
    std::lock_guard lock(mutex_);
    uint32_t mask = 0;
    for (uint64_t address : addresses) {
        // The bound keeps the shift within 32 bits. Addresses 0 and 3 give mask 9, so one call
        // serves both channels; addresses without a session are skipped.
        if (address < 32 && sessions_.count(static_cast<uint32_t>(address)) != 0) {
            mask |= 1u << address;
        }
    }
    if (sink_ != nullptr && mask != 0) {
        sink_->send_to_channels(mask, packet);
    }
}

}  // namespace irvos::testing
