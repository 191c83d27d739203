// The tracker side of the simulated USB tracker's data channels. The simulated tracker hands
// every data channel record the host wrote (bulk OUT [channel][length][payload]) to a
// ChannelPeer; the peer answers through the ChannelSink, whose bytes go back to the host as
// bulk IN records [channel mask][length + 8][payload]. The tracker emulator plugs in here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <span>
#include <vector>

namespace irvos::testing {

// Valid as long as the simulated tracker lives; callable from any thread.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    // Queues `bytes` as one IN record for every channel whose bit is set in `mask`.
    virtual void send_to_channels(uint32_t mask, std::span<const uint8_t> bytes) = 0;
    void send(uint32_t channel, std::span<const uint8_t> bytes) { send_to_channels(1u << channel, bytes); }
};

// Called on the simulated tracker's thread, one call at a time.
class ChannelPeer {
public:
    virtual ~ChannelPeer() = default;
    // The host opened (vendor request 65) or closed (66) a channel, or the tracker left the bus
    // (every open channel is closed then).
    virtual void on_open(ChannelSink& sink, uint32_t channel) {
        (void)sink;
        (void)channel;
    }
    virtual void on_close(uint32_t channel) { (void)channel; }
    // Bytes the host sent on an open channel.
    virtual void on_data(ChannelSink& sink, uint32_t channel, std::span<const uint8_t> bytes) = 0;
};

// Sends every piece back on the channel it came from.
class EchoPeer final : public ChannelPeer {
public:
    void on_data(ChannelSink& sink, uint32_t channel, std::span<const uint8_t> bytes) override {
        sink.send(channel, bytes);
    }
};

// Records what each channel received and answers pieces it was told about.
class ScriptedPeer final : public ChannelPeer {
public:
    // When a piece equal to `request` arrives on any channel, `reply` goes back on it.
    void answer(std::vector<uint8_t> request, std::vector<uint8_t> reply);
    std::vector<uint8_t> received(uint32_t channel) const;
    std::vector<uint32_t> opened() const;

    void on_open(ChannelSink& sink, uint32_t channel) override;
    void on_data(ChannelSink& sink, uint32_t channel, std::span<const uint8_t> bytes) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<uint8_t>> answers_;  // keyed by the request bytes
    std::map<uint32_t, std::vector<uint8_t>> received_;
    std::vector<uint32_t> opened_;
};

}  // namespace irvos::testing
