// Sleeping, clocks and random bytes of the USB device service's sif build: time stamps on
// the monotonic clock, dates on the calendar clock.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "usb/osal/sif.h"

namespace {

uint64_t clock_us(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1'000u;
}

}  // namespace

extern "C" {

void sif_msleep(uint32_t milliseconds) {
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1'000'000L;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

uint64_t sif_get_timestamp_us(const sif_context*) { return clock_us(CLOCK_MONOTONIC); }

uint64_t sif_get_date_us(void) { return clock_us(CLOCK_REALTIME); }

int sif_get_random_data(const sif_context*, void* buffer, size_t count) {
    if (buffer == nullptr) {
        return -1;
    }
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t got = 0;
    do {
        got = read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    close(fd);
    return got > 0 ? 0 : -1;
}

}  // extern "C"
