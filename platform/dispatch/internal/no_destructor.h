// Storage for a process-wide object that is built on first use and never destroyed, so that
// threads still running at exit never meet a destroyed pool, timer or main queue.
#pragma once

#include <utility>

namespace irvos::dispatch::internal {

template <class T>
class NoDestructor {
public:
    template <class... Args>
    explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
    ~NoDestructor() {}  // deliberately leaves value_ alive
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() { return value_; }

private:
    union {
        T value_;
    };
};

}  // namespace irvos::dispatch::internal
