// The streaming parser: bytes of a connection in, one handler call per complete and valid
// frame out. Between calls the input buffer holds at most the start of one frame.
#include <cstring>

#include "modules/vysp/internal/decode.h"
#include "modules/vysp/internal/frame.h"
#include "modules/vysp/internal/log.h"
#include "modules/vysp/vysp_message.h"

namespace irvos::vysp {
namespace {

// Fewer bytes than a header and one payload byte are never worth looking at.
constexpr size_t kSmallestUseful = kHeaderSize + 1;

class Parser {
public:
    Parser(vysp_context& context, vysp_message_handler_t handler, void* user_data)
        : context_(context), handler_(handler), user_data_(user_data) {}

    vysp_error_t feed(const void* data, size_t size);

private:
    vysp_error_t run_frames();

    // Logs VYSP_ERROR_INVALID_DATA, drops every buffered byte and returns the error. The
    // parser does not hunt for the next magic: the next call starts afresh.
    vysp_error_t reject(int line);

    // Moves the bytes from `start_` on to the front of the buffer.
    void compact();

    size_t remaining() const { return context_.input_held - start_; }
    const uint8_t* front() const { return context_.input.data + start_; }

    vysp_context& context_;
    vysp_message_handler_t handler_;
    void* user_data_;
    size_t start_ = 0;  // first byte of the frame being looked at
};

vysp_error_t Parser::feed(const void* data, size_t size) {
    const size_t held = context_.input_held;
    if (!context_.reserve(context_.input, held + size, held)) {
        return reject(__LINE__);
    }
    std::memcpy(context_.input.data + held, data, size);
    context_.input_held = held + size;
    if (context_.input_held < kSmallestUseful) {
        return VYSP_ERROR_NEED_MORE_DATA;
    }
    return run_frames();
}

vysp_error_t Parser::run_frames() {
    for (;;) {
        const FrameHeader header = read_header(front());
        if (!header.valid()) {
            return reject(__LINE__);
        }
        // A peer's announced size is bounded before the parser waits or allocates for it.
        if (header.size > VYSP_MAX_PAYLOAD_SIZE) {
            return reject(__LINE__);
        }
        const size_t frame_size = kHeaderSize + header.size;
        if (remaining() < frame_size) {
            compact();
            log_error(context_.log, kParserFile, __LINE__, VYSP_ERROR_NEED_MORE_DATA, "vysp_parse_message");
            return VYSP_ERROR_NEED_MORE_DATA;
        }
        // FlatBuffers reads scalars in place, so the payload must sit 4-byte aligned; a frame
        // of odd length ahead of it shifts it, and then the rest moves to the front.
        if ((start_ + kHeaderSize) % alignof(uint32_t) != 0) {
            compact();
        }
        const std::span<const uint8_t> payload(front() + kHeaderSize, header.size);
        if (!verify_payload(payload)) {
            return reject(__LINE__);
        }
        {
            DecodedMessage decoded(context_);
            if (!decoded.read(payload)) {
                return reject(__LINE__);
            }
            handler_(&decoded.message(), user_data_);
        }
        start_ += frame_size;
        if (remaining() == 0) {
            context_.input_held = 0;
            return VYSP_ERROR_NO_ERROR;
        }
        if (remaining() < kSmallestUseful) {
            compact();
            return VYSP_ERROR_NEED_MORE_DATA;
        }
    }
}

vysp_error_t Parser::reject(int line) {
    std::memset(context_.input.data, 0, context_.input.capacity);
    context_.input_held = 0;
    start_ = 0;
    log_error(context_.log, kParserFile, line, VYSP_ERROR_INVALID_DATA, "vysp_parse_message");
    return VYSP_ERROR_INVALID_DATA;
}

void Parser::compact() {
    if (start_ == 0) {
        return;
    }
    const size_t left = remaining();
    std::memmove(context_.input.data, front(), left);
    context_.input_held = left;
    start_ = 0;
}

}  // namespace
}  // namespace irvos::vysp

extern "C" vysp_error_t vysp_parse_message(vysp_context_t* context, const void* data, size_t size,
                                           vysp_message_handler_t handler,
                                           void* handler_user_data) {
    using namespace irvos::vysp;
    if (context == nullptr) {
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    if (data == nullptr || size == 0) {
        log_error(context->log, kParserFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, __func__);
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    if (handler == nullptr) {
        log_error(context->log, kParserFile, __LINE__, VYSP_ERROR_INVALID_PARAMETER, __func__);
        return VYSP_ERROR_INVALID_PARAMETER;
    }
    Parser parser(*context, handler, handler_user_data);
    try {
        return parser.feed(data, size);
    } catch (...) {
        // Only a C++ handler can throw here; its frame and the rest of the input are dropped.
        context->input_held = 0;
        return VYSP_ERROR_INVALID_DATA;
    }
}
