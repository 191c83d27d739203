// Process-wide objects of the research layer that are never destroyed. The library's threads may
// still run while a program exits or unloads it, until the stop that the library's own static
// object runs; objects they use must outlive every other static destructor, so they are made on
// first use and never torn down.
#pragma once

#include <new>
#include <utility>

namespace irvos::research {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *get(); }
    T* operator->() { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace irvos::research
