// Text compared as Unicode: canonically equivalent spellings ("é" as one code point, or as
// "e" and a combining accent) are one text.
#pragma once

#include <string>
#include <string_view>

namespace irvos::common::internal {

// The text in Normalization Form C. Text that is not valid UTF-8 comes back unchanged, so that
// it is still compared byte for byte.
std::string nfc(std::string_view text);

}  // namespace irvos::common::internal
