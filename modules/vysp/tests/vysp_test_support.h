// Test fixtures for the codec: a context in an aligned buffer that records its frames and
// log lines, a parser sink that deep-copies each message (its pointers die with the handler
// call), an allocator that can fail on demand, and helpers that frame hand-made payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "modules/vysp/vysp.h"

namespace irvos::vysp::testing {

using Bytes = std::vector<uint8_t>;

// Counts live blocks and refuses allocations while `failing` is set or once `budget`
// allocations have been served (a negative budget never runs out).
struct TestAllocator {
    bool failing = false;
    int budget = -1;
    long live = 0;
    std::vector<size_t> sizes;  // every size asked for, refused ones included

    vysp_custom_alloc_t record();
};

struct LogSink {
    std::vector<std::string> lines;
    vysp_custom_log_t record();
};

// A copy of one parsed message that outlives the handler call.
struct Received {
    vysp_message_t message{};  // pointers in the payload are cleared; see the members below
    bool has_text = false;     // url of type 2 or display_id of type 10 was present
    std::string text;
    std::vector<vysp_device_info_t> devices;
    std::vector<vysp_profile_t> profiles;
    vysp_profile_t profile{};
    std::vector<uint32_t> started;
    std::vector<uint32_t> stopped;
};

// A created context plus what it sent, logged and parsed.
class Codec {
public:
    explicit Codec(TestAllocator* allocator = nullptr);
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    vysp_context_t* context() const { return context_; }

    // The send function and its user data for any builder.
    static void send(const void* data, size_t size, void* user_data);
    void* sink() { return this; }

    // Feeds bytes to the parser; handled messages are appended to `received`.
    vysp_error_t parse(std::span<const uint8_t> bytes);
    vysp_error_t parse_byte(uint8_t byte) { return parse({&byte, 1}); }
    size_t buffered() const;

    std::vector<Bytes> frames;
    LogSink log;
    std::vector<Received> received;
    // Called from inside the handler, after the copy (for builders answering a request).
    std::function<void(const vysp_message_t&)> on_message;

private:
    static void handle(const vysp_message_t* message, void* user_data);

    alignas(16) unsigned char buffer_[512];
    vysp_context_t* context_ = nullptr;
};

// A frame around `payload` with a correct header.
Bytes frame(std::span<const uint8_t> payload);
// A header with explicit words, for broken frames.
Bytes header(uint32_t magic, uint32_t size, uint32_t check);
Bytes concat(std::initializer_list<Bytes> parts);

// A payload made by hand, as a peer could send it: `make_op` builds the op table (or
// returns 0 for none); the type byte and id are written only when not 0, like the builders,
// unless `force_type` writes the type byte even when it is 0.
using MakeOp = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;
Bytes peer_payload(uint32_t id, uint8_t type, const MakeOp& make_op, bool force_type = false);

// The frame's payload as the root table, for wire-level checks.
const uint8_t* payload_of(const Bytes& frame);

// Whether field `vtable_offset` (4, 6, 8, ...) is present in the table at `table`.
bool field_present(const void* table, uint16_t vtable_offset);

// Whether `line` reads "<file>(<digits>): error "<error>" in function "<function>"", where
// `error` carries the name, the closing quote and the code: VYSP_ERROR_X" (0000000n).
bool is_log_line(const std::string& line, const std::string& file, const std::string& error,
                 const std::string& function);

// The three-element vectors that the head-pose and wearable builders take.
inline constexpr float kZero3[3] = {0, 0, 0};
inline constexpr uint32_t kValid3[3] = {1, 1, 1};

}  // namespace irvos::vysp::testing
