// Simulated process heap: counted blocks; freeing one the heap never gave
// corrupts a real heap, so here it stops the program.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core.h"
#include "tarv/platform/heap.h"
#include "tarv/sim/heap.h"

namespace sim {
namespace detail {
namespace {

plat::Handle const kProcessHeap = reinterpret_cast<plat::Handle>(static_cast<uintptr_t>(0x00AB0000u));

struct Heap {
    std::mutex lock;
    std::set<void*> blocks;
};
Heap& H() {
    static auto* heap = new Heap;  // never destroyed, as the call log
    return *heap;
}
const bool g_reset = OnReset([] {
    // Blocks a test left behind are its own leak; the count starts afresh.
    std::lock_guard<std::mutex> guard(H().lock);
    for (void* p : H().blocks) std::free(p);
    H().blocks.clear();
});

}  // namespace
}  // namespace detail

int32_t LiveHeapBlocks() {
    std::lock_guard<std::mutex> guard(detail::H().lock);
    return static_cast<int32_t>(detail::H().blocks.size());
}

}  // namespace sim

namespace plat {
using namespace sim::detail;

Handle GetProcessHeap() { return kProcessHeap; }

void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes) {
    if (Call("HeapAlloc", "", "bytes=" + std::to_string(bytes) + " flags=" + Hex(flags))) return nullptr;
    if (heap != kProcessHeap) std::abort();
    void* p = std::malloc(bytes ? bytes : 1);
    if (p == nullptr) return nullptr;
    if (flags & kHeapZeroMemory) std::memset(p, 0, bytes);
    std::lock_guard<std::mutex> guard(H().lock);
    H().blocks.insert(p);
    return p;
}

bool HeapFree(Handle heap, uint32_t flags, void* block) {
    Call("HeapFree");
    if (block == nullptr) return true;
    if (heap != kProcessHeap) std::abort();
    std::lock_guard<std::mutex> guard(H().lock);
    if (H().blocks.erase(block) == 0) std::abort();
    std::free(block);
    return true;
}

}  // namespace plat
