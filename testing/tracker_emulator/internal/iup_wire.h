// iup messages as the tracker reads and writes them. Words are unsigned 32-bit little-endian.
// A command is 20 bytes: 1, 0, type, status 0, argument (the image size of an upload). A
// response starts with the 20-byte header 1, 1, type, status, 0; version adds the protocol
// version (24 bytes), state the system state and the progress (28), metadata the platform
// type, firmware version and generation in fields of 128 characters (404).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace irvos::testing::iup {

inline constexpr size_t kCommandSize = 20;

enum Type : uint32_t { kVersion = 0, kState = 1, kUpload = 2, kUpgrade = 3, kFactoryReset = 4, kMetadata = 5 };
enum Status : uint32_t { kOk = 0, kInternal = 1, kInvalidParameter = 2, kOperationFailed = 3, kNotSupported = 4 };

// The upgrade-protocol version this tracker speaks.
inline constexpr uint32_t kProtocolVersion = 2;

struct Command {
    uint32_t marker = 0;  // 1 for a message of the protocol
    uint32_t kind = 0;    // 0 for a command
    uint32_t type = 0;
    uint32_t status = 0;
    uint32_t argument = 0;
};

Command read_command(std::span<const uint8_t, kCommandSize> bytes);

// A response of only its header: upload, upgrade, factory reset, or any refusal.
std::vector<uint8_t> header(uint32_t type, uint32_t status);
std::vector<uint8_t> version_response();
// The system state is the device state, 3 for any device state above 3.
std::vector<uint8_t> state_response(uint32_t device_state, uint32_t progress);
std::vector<uint8_t> metadata_response(const std::string& platform_type, const std::string& firmware_version,
                                       const std::string& generation);

}  // namespace irvos::testing::iup
