// The signature check on an open module file, which the loader uses so that the bytes it
// verifies are the bytes it loads, and the base64 decoder of the signature files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vys/src/engine_log/vys_log.h"

namespace irvos::vys {

// Largest decoded signature accepted, in bytes.
inline constexpr size_t kMaxSignatureSize = 1500;

// 0 when the signature in `signature_path` verifies everything that `module_fd` holds (read from
// its start, whatever its position) against `public_key_pem`, -1 otherwise. The lines are those
// of vy_security_verify_binary.
int verify_module_signature(const vys_custom_log_t& log, int module_fd, const char* signature_path,
                            std::string_view public_key_pem);

// Decodes base64 text of the standard alphabet into `output`: the number of bytes written, or 0
// when the text is empty, its length is not a multiple of 4, or the result would not fit.
// "=" and characters outside the alphabet count as 0 (they are not refused); one or two "=" at
// the end shorten the result by one or two bytes.
size_t base64_decode(std::string_view text, std::span<uint8_t> output);

}  // namespace irvos::vys
