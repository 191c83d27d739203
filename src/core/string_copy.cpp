// Bounded, always terminated text copy.
#include "src/core/string_copy.h"

#include <cstring>

char* terminated_string_copy(char* destination, const char* source, size_t n) {
    if (n == 0) {
        return destination;
    }
    std::strncpy(destination, source, n);
    // strncpy adds no terminator when the source fills the field: with n = 4, "abcd" becomes
    // "abc".
    destination[n - 1] = '\0';
    return destination;
}
