// Owns one file descriptor and closes it once.
#pragma once

#include <unistd.h>

#include <utility>

namespace irvos::dispatch::internal {

// A move hands the descriptor over and leaves -1 behind, which the destructor skips.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The previous descriptor ends up in `moved` and is closed on return; self-move gets its own
    // descriptor back.
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        UniqueFd moved(std::move(other));
        std::swap(fd_, moved.fd_);
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace irvos::dispatch::internal
