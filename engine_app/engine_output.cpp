/*
 * Prints each line in three stdio calls under one mutex, which orders only callers of this
 * function.
 */
#include "engine_app/engine_output.h"

#include <cstdio>
#include <mutex>

namespace irvos::engine {

void print_line(const std::string& text) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace irvos::engine
