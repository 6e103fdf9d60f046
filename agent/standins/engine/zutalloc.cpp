// Stand-in of the engine's allocator: a counted heap over malloc that can
// fail its k-th allocation.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <tarv/standins/engine_events_control.h>

namespace {

// The blocks handed out: open addressing without tombstones, so that the
// heap's bookkeeping costs little beside the allocation itself.
class BlockSet {
public:
    void Insert(void* p) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        size_t i = Home(p);
        while (slots_[i] != nullptr) i = (i + 1) & Mask();
        slots_[i] = p;
        ++count_;
    }
    bool Erase(void* p) {
        if (slots_.empty()) return false;
        size_t i = Home(p);
        while (slots_[i] != p) {
            if (slots_[i] == nullptr) return false;
            i = (i + 1) & Mask();
        }
        slots_[i] = nullptr;
        --count_;
        // Shift back the entries whose probe ran over the freed slot.
        for (size_t j = (i + 1) & Mask(); slots_[j] != nullptr; j = (j + 1) & Mask()) {
            const size_t k = Home(slots_[j]);
            const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!between) {
                slots_[i] = slots_[j];
                slots_[j] = nullptr;
                i = j;
            }
        }
        return true;
    }
    size_t Size() const { return count_; }

private:
    size_t Mask() const { return slots_.size() - 1; }
    size_t Home(void* p) const {
        uint64_t h = reinterpret_cast<uintptr_t>(p);
        h = (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & Mask();
    }
    void Grow() {
        std::vector<void*> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, nullptr);
        count_ = 0;
        for (void* p : old) {
            if (p != nullptr) Insert(p);
        }
    }

    std::vector<void*> slots_;
    size_t count_ = 0;
};

// Held only for a few instructions.
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct Heap {
    SpinLock lock;
    BlockSet live;
    uint32_t allocations = 0;
    uint32_t failAt = 0;
    uint32_t faults = 0;
    uint32_t flagged = 0;
};

template <class L>
struct Guard {
    explicit Guard(L& l) : lock(l) { lock.lock(); }
    ~Guard() { lock.unlock(); }
    L& lock;
};

Heap& H() {
    static Heap* heap = new Heap;  // outlives every caller's unload
    return *heap;
}

void* Take(size_t size, uint32_t flags, bool zero) {
    Guard<SpinLock> guard(H().lock);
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
    if (block != nullptr) h.live.Insert(block);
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
    Guard<SpinLock> guard(H().lock);
    if (!H().live.Erase(block)) {
        ++H().faults;  // not ours: leave it alone rather than corrupt the heap
        return;
    }
    std::free(block);
}

ZUTALLOC_API void TARV_ENGINE_CDECL ZUTALLOC_Test_FailAllocation(uint32_t k) {
    Guard<SpinLock> guard(H().lock);
    H().failAt = k ? H().allocations + k : 0;
}

ZUTALLOC_API int32_t TARV_ENGINE_CDECL ZUTALLOC_Test_LiveBlocks() {
    Guard<SpinLock> guard(H().lock);
    return static_cast<int32_t>(H().live.Size());
}

ZUTALLOC_API uint32_t TARV_ENGINE_CDECL ZUTALLOC_Test_Allocations() {
    Guard<SpinLock> guard(H().lock);
    return H().allocations;
}

ZUTALLOC_API uint32_t TARV_ENGINE_CDECL ZUTALLOC_Test_Faults() {
    Guard<SpinLock> guard(H().lock);
    return H().faults;
}

ZUTALLOC_API uint32_t TARV_ENGINE_CDECL ZUTALLOC_Test_FlaggedAllocations() {
    Guard<SpinLock> guard(H().lock);
    return H().flagged;
}

}  // extern "C"
