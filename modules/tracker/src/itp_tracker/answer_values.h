// Copying decoded answer values into the tracker's records: 3D points into float triples and
// texts into fixed-size, always terminated character fields.
#pragma once

#include <cstddef>
#include <cstring>

#include "modules/tracker/src/itp/itp_parser.h"

namespace irvos::tracker {

inline void put(float (&target)[3], const itp_value_t& value) {
    target[0] = value.data.point3d.x;
    target[1] = value.data.point3d.y;
    target[2] = value.data.point3d.z;
}

// Copies at most N - 1 characters of `source` (null counts as empty) and terminates.
template <size_t N>
void copy_text(char (&target)[N], const char* source) {
    const size_t n = source != nullptr ? strnlen(source, N - 1) : 0;
    if (n > 0) std::memcpy(target, source, n);
    target[n] = '\0';
}

}  // namespace irvos::tracker
