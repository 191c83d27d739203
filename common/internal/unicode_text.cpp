/*
 * Brings UTF-8 text to Normalization Form C through ICU, after checking that it is well formed and
 * whether it is normalized already. Each failure on the way gives back the input's own bytes.
 */
#include "common/internal/unicode_text.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace irvos::common::internal {
namespace {

bool valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // The size test has to come before valid_utf8, which casts the size to a signed 32-bit length.
    if (U_FAILURE(status) || text.size() > INT32_MAX || !valid_utf8(text)) {
        return std::string(text);
    }
    const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    // The quick check may have left a failure here, and ICU calls do nothing when handed a failed
    // status.
    status = U_ZERO_ERROR;
    std::string result;
    icu::StringByteSink<std::string> sink(&result);
    normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? result : std::string(text);
}

}  // namespace irvos::common::internal
