// Holds a mutex of the OS abstraction layer for a scope.
#pragma once

#include "modules/sif/sif.h"

namespace irvos::core {

class SifLock {
public:
    explicit SifLock(sif_mutex* mutex) : mutex_(mutex) { sif_mutex_lock(mutex_); }
    ~SifLock() { sif_mutex_unlock(mutex_); }
    SifLock(const SifLock&) = delete;
    SifLock& operator=(const SifLock&) = delete;

private:
    sif_mutex* mutex_;
};

// Takes the mutex only when it is free; owned() tells whether it did.
class SifTryLock {
public:
    explicit SifTryLock(sif_mutex* mutex) : mutex_(mutex), owned_(sif_mutex_try_lock(mutex) == 1) {}
    ~SifTryLock() {
        if (owned_) sif_mutex_unlock(mutex_);
    }
    SifTryLock(const SifTryLock&) = delete;
    SifTryLock& operator=(const SifTryLock&) = delete;

    bool owned() const { return owned_; }

private:
    sif_mutex* mutex_;
    bool owned_;
};

}  // namespace irvos::core
