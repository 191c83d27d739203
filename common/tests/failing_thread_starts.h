// For tests of what happens when a thread cannot be started (the system's thread limit): while
// a FailingThreadStarts lives, pthread_create fails with EAGAIN, as it does at that limit, for
// calls made on threads with the given name; every other thread starts threads as usual.
// The test program must be linked with failing_thread_starts.cpp (it stands in for the C
// library's pthread_create and passes every other call on).
#pragma once

#include <cstddef>
#include <string>

namespace irvos::common::testing {

class FailingThreadStarts {
public:
    // `thread_name` as the thread named itself (at most 15 characters; a serial queue's thread
    // is named after the last part of its label, such as "devicecache").
    explicit FailingThreadStarts(const std::string& thread_name);
    ~FailingThreadStarts();
    FailingThreadStarts(const FailingThreadStarts&) = delete;
    // The thread starts refused since this object was made.
    static size_t refused();
    FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;
};

}  // namespace irvos::common::testing
