// Finding whole SCP answers in the bytes a connection has delivered so far. The service sends
// each answer in one write, but a stream may still cut one across reads or put a late answer
// to an earlier request in front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace irvos::fwupgrade {

enum class ScpFrame {
    kNeedMore,     // the header or the announced payload has not all arrived
    kNotAnAnswer,  // the first word is not 1: junk, to be dropped
    kUnreadable,   // announces more payload than an answer holds, or an item outside 1 to 4
    kWhole,        // `size` bytes (header and payload) answer `item`
};

ScpFrame scp_frame(std::span<const uint8_t> pending, size_t* size, uint32_t* item);

}  // namespace irvos::fwupgrade
