// Sleeps, clocks and random bytes.
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "modules/sif/internal/duration.h"
#include "modules/sif/internal/layout.h"

extern "C" void sif_msleep(uint32_t milliseconds) {
    timespec remaining = irvos::sif::sleep_duration(milliseconds);
    // An interrupted nanosleep stores the unslept time back into the same variable, so a 20 ms
    // sleep interrupted after 5 ms goes on for the other 15. Any other error ends the sleep.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

extern "C" int64_t sif_get_timestamp_us(const sif_context* /*context*/) {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        return 0;
    }
    // Widened before multiplying, so the product is computed in 64 bits.
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_usec;
}

extern "C" uint64_t sif_get_date_us(void) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0;
    }
    // Whole microseconds only: 1,999 ns count as 1.
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1'000u;
}

// Returns 0 once all the bytes are written and -1 otherwise, in which case the start of the buffer
// may already be filled.
extern "C" int sif_get_random_data(const sif_context* /*context*/, void* buffer, int32_t length) {
    if (length <= 0) {
        return 0;
    }
    FILE* source = std::fopen("/dev/urandom", "rb");
    if (source == nullptr) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    const auto wanted = static_cast<size_t>(length);
    int result = 0;
    while (filled < wanted) {
        const size_t got = std::fread(bytes + filled, 1, wanted - filled, source);
        if (got == 0) {
            result = -1;
            break;
        }
        filled += got;
    }
    std::fclose(source);
    return result;
}
