// The scripted channel peer.
#include "testing/usb_tracker_sim/channel_peer.h"

#include <utility>

namespace irvos::testing {

// Plays back canned replies by exact match and keeps a log of what arrived. answer fills the table
// that on_data looks up, and a second reply for the same request replaces the first. The getters
// return copies, so a test can read them while the tracker's thread goes on recording.
void ScriptedPeer::answer(std::vector<uint8_t> request, std::vector<uint8_t> reply) {
    std::lock_guard lock(mutex_);
    answers_[std::string(request.begin(), request.end())] = std::move(reply);
}

std::vector<uint8_t> ScriptedPeer::received(uint32_t channel) const {
    std::lock_guard lock(mutex_);
    auto it = received_.find(channel);
    return it == received_.end() ? std::vector<uint8_t>{} : it->second;
}

std::vector<uint32_t> ScriptedPeer::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void ScriptedPeer::on_open(ChannelSink&, uint32_t channel) {
    std::lock_guard lock(mutex_);
    opened_.push_back(channel);
}

void ScriptedPeer::on_data(ChannelSink& sink, uint32_t channel, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> reply;
    {
        std::lock_guard lock(mutex_);
        auto& got = received_[channel];
        // The log joins all pieces of a channel, but the lookup below uses only the piece that
        // just came.
        got.insert(got.end(), bytes.begin(), bytes.end());
        auto it = answers_.find(std::string(bytes.begin(), bytes.end()));
        if (it == answers_.end()) {
            return;
        }
        reply = it->second;
    }
    sink.send(channel, reply);
}

}  // namespace irvos::testing
