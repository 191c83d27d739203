// Bounded copy of a text into a fixed field.
#pragma once

#include <cstddef>

// Copies at most n bytes of `source` (padding with zero bytes when it is shorter) and forces
// byte n-1 to 0, so the result is always terminated and holds at most n-1 characters. Returns
// `destination`. Nothing happens for n == 0.
char* terminated_string_copy(char* destination, const char* source, size_t n);
