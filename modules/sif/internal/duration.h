// Conversions of the layer's time units to POSIX time values.
#pragma once

#include <cstdint>
#include <ctime>

namespace irvos::sif {

// `microseconds` as a timespec; the arithmetic is 64-bit throughout.
constexpr timespec timespec_from_us(uint64_t microseconds) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(microseconds / 1'000'000u);
    value.tv_nsec = static_cast<long>((microseconds % 1'000'000u) * 1'000u);
    return value;
}

// A sleep of `milliseconds`: the product with 1,000 is taken in 64 bits, so long sleeps do
// not wrap.
constexpr timespec sleep_duration(uint32_t milliseconds) {
    return timespec_from_us(static_cast<uint64_t>(milliseconds) * 1'000u);
}

}  // namespace irvos::sif
