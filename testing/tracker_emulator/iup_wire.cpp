// Reading iup commands and writing responses on the tracker's side.
#include "testing/tracker_emulator/internal/iup_wire.h"

#include <algorithm>
#include <cstring>

namespace irvos::testing::iup {
namespace {

// Turns the 20 bytes of a command into five words and builds responses out of little-endian 32-bit
// words and fixed-size text fields. Each response begins as the 20-byte result of header() and
// grows by its payload. No state is kept between calls.
constexpr uint32_t kMarker = 1;
constexpr uint32_t kResponseKind = 1;
constexpr size_t kTextField = 128;
constexpr uint32_t kHighestSystemState = 3;

uint32_t word(const uint8_t* bytes) {
    // Each byte is widened before its shift, so that a top byte of 0x80 or more does not run into
    // the sign of an int. The bytes 01 02 00 00 give 513.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void append(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A text in a field of 128 characters, NUL-terminated inside it.
void append_text(std::vector<uint8_t>& out, const std::string& text) {
    // At most 127 characters are kept, so at least one zero always follows: "MRV4-PT" is 7
    // characters and 121 zeros.
    const size_t length = std::min(text.size(), kTextField - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    out.insert(out.end(), kTextField - length, 0);
}

}  // namespace

Command read_command(std::span<const uint8_t, kCommandSize> bytes) {
    // The words fill Command by position, so its fields must stay in wire order.
    return {word(&bytes[0]), word(&bytes[4]), word(&bytes[8]), word(&bytes[12]), word(&bytes[16])};
}

std::vector<uint8_t> header(uint32_t type, uint32_t status) {
    std::vector<uint8_t> out;
    for (uint32_t value : {kMarker, kResponseKind, type, status, 0u}) {
        append(out, value);
    }
    return out;
}

std::vector<uint8_t> version_response() {
    std::vector<uint8_t> out = header(kVersion, kOk);
    append(out, kProtocolVersion);
    return out;
}

std::vector<uint8_t> state_response(uint32_t device_state, uint32_t progress) {
    std::vector<uint8_t> out = header(kState, kOk);
    // A device state of 7 goes out as 3; the progress is sent unchanged.
    append(out, std::min(device_state, kHighestSystemState));
    append(out, progress);
    return out;
}

std::vector<uint8_t> metadata_response(const std::string& platform_type, const std::string& firmware_version,
                                       const std::string& generation) {
    std::vector<uint8_t> out = header(kMetadata, kOk);
    append_text(out, platform_type);
    append_text(out, firmware_version);
    append_text(out, generation);
    return out;
}

}  // namespace irvos::testing::iup
