// Serves the channels of a simulated USB tracker: each open channel is one command session of
// the emulator. Answers go back as IN records on their channel (a split answer as several
// records, none of another answer or row between them); a stream row goes once, as one record
// for the mask of every subscribed channel.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "testing/tracker_emulator/internal/command_session.h"
#include "testing/tracker_emulator/internal/session_host.h"
#include "testing/usb_tracker_sim/channel_peer.h"

namespace irvos::testing {

class EmulatorCore;

class UsbChannelAdapter final : public ChannelPeer,
                                public SessionHost,
                                public std::enable_shared_from_this<UsbChannelAdapter> {
public:
    explicit UsbChannelAdapter(std::weak_ptr<EmulatorCore> core) : core_(std::move(core)) {}

    void on_open(ChannelSink& sink, uint32_t channel) override;
    void on_close(uint32_t channel) override;
    void on_data(ChannelSink& sink, uint32_t channel, std::span<const uint8_t> bytes) override;

    void send(uint64_t address, std::span<const uint8_t> bytes, WriteMode mode) override;
    void deliver(std::span<const uint64_t> addresses, std::span<const uint8_t> packet) override;

private:
    // The channel's session, opened when the channel is first seen; null once the emulator stopped.
    std::shared_ptr<CommandSession> session_for(ChannelSink& sink, uint32_t channel);

    std::weak_ptr<EmulatorCore> core_;
    // Held while sending, so that the records of one answer stay together; on_close takes it
    // too, so that no send to a closed channel is under way once it returns.
    std::mutex mutex_;
    ChannelSink* sink_ = nullptr;                                    // guarded by mutex_
    std::map<uint32_t, std::shared_ptr<CommandSession>> sessions_;   // guarded by mutex_
};

}  // namespace irvos::testing
