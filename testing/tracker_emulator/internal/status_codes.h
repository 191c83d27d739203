// The protocol status codes the emulated tracker answers with (the response header's status).
#pragma once

#include <cstdint>

namespace irvos::testing::status {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kUnknownOperation = 0x20000500;
inline constexpr uint32_t kUnsupportedOperation = 0x20000501;
inline constexpr uint32_t kOperationFailed = 0x20000502;
inline constexpr uint32_t kInvalidPayload = 0x20000503;
inline constexpr uint32_t kUnknownId = 0x20000504;
inline constexpr uint32_t kExtensionRequired = 0x20000506;
inline constexpr uint32_t kStateError = 0x20000508;
inline constexpr uint32_t kInvalidParameter = 0x20000509;

}  // namespace irvos::testing::status
