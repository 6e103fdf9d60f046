// Stand-in of the engine's allocator: a counted heap over malloc that can
// fail its k-th allocation.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <tarv/standins/engine_events_control.h>

namespace {

struct Heap {
    std::mutex lock;
    std::unordered_set<void*> live;
    uint32_t allocations = 0;
    uint32_t failAt = 0;
    uint32_t faults = 0;
    uint32_t flagged = 0;
};

Heap& H() {
    static Heap* heap = new Heap;  // outlives every caller's unload
    return *heap;
}

void* Take(size_t size, uint32_t flags, bool zero) {
    std::lock_guard<std::mutex> guard(H().lock);
    Heap& h = H();
    // Flags 1 is the engine's second heap, which some blocks come from.
    if (flags == 1) ++h.flagged;
    if (flags > 1) ++h.faults;
    ++h.allocations;
    if (h.failAt != 0 && h.allocations == h.failAt) {
        h.failAt = 0;
        return nullptr;
    }
    void* block = zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (block != nullptr) h.live.insert(block);
    return block;
}

}  // namespace

extern "C" {

ZUTALLOC_API void* TARV_ENGINE_CDECL Qmalloc(size_t size, uint32_t flags) {
    return Take(size, flags, false);
}

ZUTALLOC_API void* TARV_ENGINE_CDECL Qcalloc(size_t count, size_t size, uint32_t flags) {
    if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
    return Take(count * size, flags, true);
}

ZUTALLOC_API char16_t* TARV_ENGINE_CDECL Qwcsdup(const char16_t* text) {
    if (text == nullptr) return nullptr;
    size_t units = 0;
    while (text[units] != 0) ++units;
    auto* copy = static_cast<char16_t*>(Take((units + 1) * 2, 0, false));
    if (copy != nullptr) std::memcpy(copy, text, (units + 1) * 2);
    return copy;
}

ZUTALLOC_API void TARV_ENGINE_CDECL Qfree(void* block) {
    if (block == nullptr) return;
    std::lock_guard<std::mutex> guard(H().lock);
    if (H().live.erase(block) == 0) {
        ++H().faults;  // not ours: leave it alone rather than corrupt the heap
        return;
    }
    std::free(block);
}

ZUTALLOC_API void TARV_ENGINE_CDECL ZUTALLOC_Test_FailAllocation(uint32_t k) {
    std::lock_guard<std::mutex> guard(H().lock);
    H().failAt = k ? H().allocations + k : 0;
}

ZUTALLOC_API int32_t TARV_ENGINE_CDECL ZUTALLOC_Test_LiveBlocks() {
    std::lock_guard<std::mutex> guard(H().lock);
    return static_cast<int32_t>(H().live.size());
}

ZUTALLOC_API uint32_t TARV_ENGINE_CDECL ZUTALLOC_Test_Allocations() {
    std::lock_guard<std::mutex> guard(H().lock);
    return H().allocations;
}

ZUTALLOC_API uint32_t TARV_ENGINE_CDECL ZUTALLOC_Test_Faults() {
    std::lock_guard<std::mutex> guard(H().lock);
    return H().faults;
}

ZUTALLOC_API uint32_t TARV_ENGINE_CDECL ZUTALLOC_Test_FlaggedAllocations() {
    std::lock_guard<std::mutex> guard(H().lock);
    return H().flagged;
}

}  // extern "C"
