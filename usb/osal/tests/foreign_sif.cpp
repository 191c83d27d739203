// Stands in for another build of the OS abstraction in the same executable (the client
// runtime's static sif): strong definitions of the plain C names.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {
std::atomic<int> g_calls{0};
int g_sentinel;
}  // namespace

extern "C" {

void* sif_context_create(uint32_t, uint32_t, uint32_t, void*, size_t) {
    g_calls.fetch_add(1);
    return &g_sentinel;
}

void* sif_mutex_create(void*) {
    g_calls.fetch_add(1);
    return &g_sentinel;
}

void* sif_event_create(void*, int32_t) {
    g_calls.fetch_add(1);
    return &g_sentinel;
}

}  // extern "C"

int foreign_sif_calls() { return g_calls.load(); }
void* call_foreign_sif_context_create() { return sif_context_create(1, 12, 0, nullptr, 0); }
