// The growable byte buffer and the client slot reset.
#include <cstdlib>
#include <cstring>

#include "usb/osal/osal.h"

extern "C" {

int var_buffer_push(var_buffer_t* buffer, const void* bytes, uint64_t count) {
    if (buffer == nullptr || (bytes == nullptr && count != 0)) {
        return -1;
    }
    if (buffer->length + count > buffer->capacity || buffer->length + count < buffer->length) {
        // The new capacity is twice what is needed; refuse sizes whose double does not fit
        // (the buffer then stays as it was).
        if (count > (SIZE_MAX / 2) || buffer->length > (SIZE_MAX / 2) - count) {
            return -1;
        }
        const uint64_t capacity = 2 * (buffer->length + count);
        void* grown = std::realloc(buffer->data, static_cast<size_t>(capacity));
        if (grown == nullptr) {
            var_buffer_clear(buffer);
            return -1;
        }
        buffer->data = static_cast<uint8_t*>(grown);
        buffer->capacity = capacity;
    }
    if (count != 0) {
        std::memcpy(buffer->data + buffer->length, bytes, static_cast<size_t>(count));
    }
    buffer->length += count;
    return 0;
}

void var_buffer_clear(var_buffer_t* buffer) {
    if (buffer == nullptr) {
        return;
    }
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
}

void var_buffer_reset(var_buffer_t* buffer, int64_t limit) {
    if (buffer == nullptr) {
        return;
    }
    if (limit >= 0 && buffer->capacity > static_cast<uint64_t>(limit)) {
        var_buffer_clear(buffer);
    } else {
        buffer->length = 0;
    }
}

void fd_pair_clear(fd_pair_t* pair) {
    if (pair == nullptr) {
        return;
    }
    var_buffer_clear(&pair->buffer);
    pair->socket = -1;
    pair->channel = -1;
    pair->type = 0;
}

}  // extern "C"
