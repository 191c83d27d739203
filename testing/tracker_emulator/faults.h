// Knobs that make the emulator misbehave the way a real tracker or a bad link can, so that
// tests reach the client's error paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace irvos::testing {

// How an answer's bytes go out on a socket.
enum class WriteMode : uint8_t {
    kWhole,        // one write
    kSplit,        // two halves, kSplitGap apart
    kByteAtATime,  // one byte per write, kByteGap apart
};
inline constexpr std::chrono::milliseconds kSplitGap{20};
inline constexpr std::chrono::milliseconds kByteGap{1};

enum class TransactionIdFault : uint8_t {
    kNone,
    kWrong,     // the answer carries the request's id + 0x10000
    kPrevious,  // the answer carries the request's id - 1, as a late answer to an earlier request
};

// What the emulator does to the answers of one operation.
struct OperationFault {
    std::chrono::milliseconds delay{0};  // answer this much later (the client gives up after 3, 10, 15 or 30 s)
    bool no_answer = false;
    TransactionIdFault transaction_id = TransactionIdFault::kNone;
    bool extra_value = false;  // append a u32 value the answer does not define
    bool wrong_type = false;   // the first value becomes an s32 field (none of the answers uses s32)
    std::optional<uint32_t> status{};  // answer with this status and no values
    std::optional<uint32_t> answer_u32{};  // the answer carries this one u32 in place of its values
    uint32_t streams_before = 0;     // stream rows written on this connection just before the answer
    uint32_t streams_before_xds = 1280;  // ... of this stream (also the stream of streams_after)
    uint32_t streams_after = 0;  // stream rows that follow the answer in the answer's own write
    // Forces the race of the streams_before rows with the stream timer: they wait until the timer
    // has stamped its next row, which is held after its stamp until they went out (or wait for it).
    bool race_stream_timer = false;
    WriteMode write_mode = WriteMode::kWhole;
    int times = 0;  // the number of answers it applies to; 0: until cleared
};

// Time-synchronisation replies.
enum class TimesyncFault : uint8_t {
    kNone,
    kSilent,         // no reply
    kStaleSequence,  // the reply carries the request's sequence - 1
    kShort,          // a 17-byte reply
    kLong,           // a 19-byte reply
    kSlow,           // the reply leaves kSlowTimesyncDelay after the request
};
inline constexpr std::chrono::milliseconds kSlowTimesyncDelay{10};  // a round trip above 6 ms

// Gaze rows whose time stamp does not move forward.
enum class GazeTimestampFault : uint8_t {
    kDuplicate,  // the previous row's time stamp again
    kBackwards,  // the previous row's time stamp - 1,000 us
};

// Rows that a client must refuse; each is sent once to every command connection.
enum class NegativeRow : uint8_t {
    kStream1283,       // a row of xds stream 1283, which has no decoder
    kWrongColumnType,  // a gaze row whose column 6 is a u32 instead of a fixed16x16
    kTooManyColumns,   // a gaze row of 36 columns
    kZeroSizedImage,   // an image row whose pixel blob is empty
};

}  // namespace irvos::testing
