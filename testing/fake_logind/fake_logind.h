// systemd-logind as far as sleep handling needs it, on a (private) bus: the name
// org.freedesktop.login1 with the object /org/freedesktop/login1, whose Manager interface
// answers Inhibit with the write end of a pipe (watching the read end, so it sees when the
// holder closes the lock) and emits PrepareForSleep when the test asks. The bus connection
// runs on the fake's own thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace irvos::testing {

struct InhibitCall {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
};

class FakeLogind {
public:
    // Connects to the bus at `address` and takes logind's name; ready() is false when that
    // failed.
    explicit FakeLogind(const std::string& address);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool ready() const;

    // Emits PrepareForSleep(starting) and returns once the bus daemon has it; false when it
    // could not be sent.
    bool prepare_for_sleep(bool starting);

    std::vector<InhibitCall> inhibit_calls() const;
    size_t locks_held() const;      // handed out and still open
    size_t locks_released() const;  // closed by their holders

    // Runs on the fake's thread each time it sees a lock closed, before locks_released()
    // counts it: what the test wants to know about the moment of release.
    void set_release_probe(std::function<void()> probe);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Emits PrepareForSleep(starting) on the same object path and interface from a connection
// that does not own logind's name, and returns once the bus daemon has routed it.
bool emit_prepare_for_sleep_as_other_sender(const std::string& address, bool starting);

}  // namespace irvos::testing
