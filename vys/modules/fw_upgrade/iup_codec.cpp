// Building and reading iup commands and responses.
#include "vys/modules/fw_upgrade/iup_codec.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns firmware upgrade commands and responses into flat byte messages and back. The builders go
// through begin, which checks the room, zeroes the caller's buffer and writes the four header
// words; those with an argument or payload then fill it in. Both parsers go through check_header
// and read further fields only when it answers IUP_RESULT_OK. Codec results and wire statuses
// number the same failures differently, so status_of translates on the way out and result_of on
// the way in. No state is kept between calls.
constexpr uint32_t kProtocol = 1;
constexpr uint32_t kCommand = 0;
constexpr uint32_t kResponse = 1;
constexpr uint32_t kLastType = IUP_COMMAND_METADATA;
constexpr uint32_t kProtocolVersion = 2;  // what this tracker side of the protocol speaks

// Offsets inside a message.
constexpr size_t kTypeOffset = 8;
constexpr size_t kStatusOffset = 12;
// Part of the 20 header bytes. The upload command carries the image size here; the response
// builders leave it zero.
constexpr size_t kArgumentOffset = 16;
constexpr size_t kPayloadOffset = 20;
constexpr size_t kPlatformTypeOffset = 20;
constexpr size_t kFirmwareVersionOffset = 148;
constexpr size_t kGenerationOffset = 276;

// Indexed by command type, so the order must follow the enum and reach kLastType. Each entry is
// the 20-byte header plus the payload: 28 is 20 + 8 for state and progress, 404 is 20 + 3 * 128
// for the three texts.
constexpr size_t kResponseSizes[] = {24, 28, 20, 20, 20, 404};

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of `bytes`
// matters: 01 02 00 00 reads as 513.
uint32_t get_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void put_u32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The status a response carries for a codec result.
uint32_t status_of(int32_t result) {
    // Two results share status 4, so the mapping cannot be reversed: IUP_RESULT_NOT_A_MESSAGE sent
    // as a status comes back from result_of as IUP_RESULT_NOT_SUPPORTED.
    switch (result) {
        case IUP_RESULT_OK:
            return 0;
        case IUP_RESULT_INVALID_PARAMETER:
            return 2;
        case IUP_RESULT_NOT_A_MESSAGE:
        case IUP_RESULT_NOT_SUPPORTED:
            return 4;
        case IUP_RESULT_OPERATION_FAILED:
            return 3;
        default:
            return 1;
    }
}

// The codec result for a non-zero status.
int32_t result_of(uint32_t status) {
    switch (status) {
        case 2:
            return IUP_RESULT_INVALID_PARAMETER;
        case 3:
            return IUP_RESULT_OPERATION_FAILED;
        case 4:
            return IUP_RESULT_NOT_SUPPORTED;
        default:
            return IUP_RESULT_INTERNAL;
    }
}

// Clears the buffer and writes a header; null when the buffer cannot hold `total` bytes.
uint8_t* begin(void* buffer, size_t size, size_t total, uint32_t kind, uint32_t type, uint32_t status) {
    if (buffer == nullptr || size < total) {
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Zeroes all `size` bytes, not just `total`, so anything the caller keeps behind the message
    // in the same buffer is lost. Responses rely on it for the unused argument word and for the
    // NULs after texts.
    std::memset(bytes, 0, size);
    put_u32(bytes, kProtocol);
    put_u32(bytes + 4, kind);
    put_u32(bytes + kTypeOffset, type);
    put_u32(bytes + kStatusOffset, status);
    return bytes;
}

size_t command(void* buffer, size_t size, uint32_t type, uint32_t argument = 0) {
    uint8_t* bytes = begin(buffer, size, IUP_COMMAND_SIZE, kCommand, type, 0);
    if (bytes == nullptr) {
        return 0;
    }
    put_u32(bytes + kArgumentOffset, argument);
    return IUP_COMMAND_SIZE;
}

size_t header_only(void* buffer, size_t size, uint32_t type, int32_t result) {
    return begin(buffer, size, IUP_HEADER_SIZE, kResponse, type, status_of(result)) != nullptr ? IUP_HEADER_SIZE : 0;
}

// The header checks shared by both parsers; 0 when the header is good.
int32_t check_header(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < IUP_HEADER_SIZE) {
        return IUP_RESULT_INVALID_PARAMETER;
    }
    if (get_u32(bytes) != kProtocol) {
        return IUP_RESULT_NOT_A_MESSAGE;
    }
    const uint32_t status = get_u32(bytes + kStatusOffset);
    // Status is judged before type: a response with status 3 and type 9 gives
    // IUP_RESULT_OPERATION_FAILED, not IUP_RESULT_NOT_SUPPORTED.
    if (status != 0) {
        return result_of(status);
    }
    if (get_u32(bytes + kTypeOffset) > kLastType) {
        return IUP_RESULT_NOT_SUPPORTED;
    }
    return IUP_RESULT_OK;
}

// Needs a field that begin has already zeroed, since no terminator is written here.
void write_text(uint8_t* field, const char* text) {
    if (text != nullptr) {
        std::memcpy(field, text, strnlen(text, IUP_TEXT_SIZE - 1));  // the rest stays NUL
    }
}

void read_text(char (&text)[IUP_TEXT_SIZE], const uint8_t* field) {
    // The limit of 127 leaves room for the terminator even when the field has no NUL. The caller
    // must have checked that the whole field arrived.
    const size_t length = strnlen(reinterpret_cast<const char*>(field), IUP_TEXT_SIZE - 1);
    std::memcpy(text, field, length);
    text[length] = '\0';
}

}  // namespace

extern "C" {

size_t iup_version_command(void* buffer, size_t size) { return command(buffer, size, IUP_COMMAND_VERSION); }
size_t iup_state_command(void* buffer, size_t size) { return command(buffer, size, IUP_COMMAND_STATE); }
size_t iup_upload_command(void* buffer, size_t size, uint32_t image_size) {
    return command(buffer, size, IUP_COMMAND_UPLOAD, image_size);
}
size_t iup_upgrade_command(void* buffer, size_t size) { return command(buffer, size, IUP_COMMAND_UPGRADE); }
size_t iup_factory_reset_command(void* buffer, size_t size) {
    return command(buffer, size, IUP_COMMAND_FACTORY_RESET);
}
size_t iup_metadata_command(void* buffer, size_t size) { return command(buffer, size, IUP_COMMAND_METADATA); }

size_t get_iup_response_size(uint32_t type) { return type <= kLastType ? kResponseSizes[type] : 0; }

int32_t iup_parse_response(const void* bytes, size_t size, iup_response_t* response) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    // A non-zero status returns here, before the size check for the type, so a metadata refusal of
    // only 20 bytes reports its status instead of IUP_RESULT_INVALID_PARAMETER.
    const int32_t checked = check_header(in, size);
    if (checked != IUP_RESULT_OK) {
        return checked;
    }
    const uint32_t type = get_u32(in + kTypeOffset);
    if (response == nullptr || size < get_iup_response_size(type)) {
        return IUP_RESULT_INVALID_PARAMETER;
    }
    // Reached only after the last check, so a failed parse leaves `response` untouched. Clearing
    // it makes the fields this type does not carry read as 0 or empty.
    std::memset(response, 0, sizeof *response);
    response->type = type;
    switch (type) {
        case IUP_COMMAND_VERSION:
            response->version = get_u32(in + kPayloadOffset);
            break;
        case IUP_COMMAND_STATE:
            response->system_state = get_u32(in + kPayloadOffset);
            response->progress = get_u32(in + kPayloadOffset + 4);
            break;
        case IUP_COMMAND_METADATA:
            read_text(response->platform_type, in + kPlatformTypeOffset);
            read_text(response->firmware_version, in + kFirmwareVersionOffset);
            read_text(response->generation, in + kGenerationOffset);
            break;
        default:
            break;
    }
    return IUP_RESULT_OK;
}

size_t iup_version_response(void* buffer, size_t size) {
    const size_t total = kResponseSizes[IUP_COMMAND_VERSION];
    uint8_t* bytes = begin(buffer, size, total, kResponse, IUP_COMMAND_VERSION, 0);
    if (bytes == nullptr) {
        return 0;
    }
    put_u32(bytes + kPayloadOffset, kProtocolVersion);
    return total;
}

size_t iup_state_response(void* buffer, size_t size, uint32_t device_state, uint32_t progress, int32_t result) {
    const size_t total = kResponseSizes[IUP_COMMAND_STATE];
    uint8_t* bytes = begin(buffer, size, total, kResponse, IUP_COMMAND_STATE, status_of(result));
    if (bytes == nullptr) {
        return 0;
    }
    // Caps the state so that 0 to 3 pass through and 4 or 9 both go out as 3. The payload is
    // written whatever `result` is, so a failed state response is still 28 bytes.
    put_u32(bytes + kPayloadOffset, std::min<uint32_t>(device_state, IUP_SYSTEM_STATE_FINISHED));
    put_u32(bytes + kPayloadOffset + 4, progress);
    return total;
}

size_t iup_upload_response(void* buffer, size_t size, int32_t result) {
    return header_only(buffer, size, IUP_COMMAND_UPLOAD, result);
}

size_t iup_upgrade_response(void* buffer, size_t size, int32_t result) {
    return header_only(buffer, size, IUP_COMMAND_UPGRADE, result);
}

size_t iup_factory_reset_response(void* buffer, size_t size, int32_t result) {
    return header_only(buffer, size, IUP_COMMAND_FACTORY_RESET, result);
}

// `type` is written as given, so a type above 5 can be echoed back to its sender. The length stays
// 20 even for types whose normal response is longer.
size_t iup_error_response(void* buffer, size_t size, uint32_t type, int32_t result) {
    return header_only(buffer, size, type, result);
}

size_t iup_metadata_response(void* buffer, size_t size, const char* generation, const char* platform_type,
                             const char* firmware_version, int32_t result) {
    const size_t total = kResponseSizes[IUP_COMMAND_METADATA];
    uint8_t* bytes = begin(buffer, size, total, kResponse, IUP_COMMAND_METADATA, status_of(result));
    if (bytes == nullptr) {
        return 0;
    }
    // The wire order is platform type, firmware version, generation, which differs from the
    // parameter order.
    write_text(bytes + kPlatformTypeOffset, platform_type);
    write_text(bytes + kFirmwareVersionOffset, firmware_version);
    write_text(bytes + kGenerationOffset, generation);
    return total;
}

int32_t iup_parse_command(const void* bytes, size_t size, iup_command_t* command) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    const int32_t checked = check_header(in, size);
    if (checked != IUP_RESULT_OK) {
        return checked;
    }
    if (command == nullptr) {
        return IUP_RESULT_INVALID_PARAMETER;
    }
    command->type = get_u32(in + kTypeOffset);
    // The 20 bytes that check_header requires already cover this word at 16 to 19, so no further
    // size check is needed.
    command->argument = get_u32(in + kArgumentOffset);
    return IUP_RESULT_OK;
}

}  // extern "C"
