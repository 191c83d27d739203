// Bounded copies of decoded texts into fixed-size record fields.
#pragma once

#include <cstddef>
#include <cstring>

namespace irvos::itp {

// Copies at most size - 1 characters and always terminates.
template <std::size_t N>
void copy_text(char (&destination)[N], const char* source) {
    const std::size_t n = strnlen(source, N - 1);
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

}  // namespace irvos::itp
