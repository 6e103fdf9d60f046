// Stand-in of the agent's allocator library: a counted heap with a call log.
// Natively every block lies below 4 GiB (the plug-ins' records keep 32-bit
// pointer slots, as on the real machine) and ends at a page that cannot be
// touched, so a write past a block stops the test where it happens.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <tarv/standins/zutalloc_control.h>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace {

struct Block {
    uint32_t size;
    void* base;       // what the system gave
    size_t mapped;    // its length (native)
};

struct State {
    std::mutex lock;
    std::unordered_map<const void*, Block> live;
    uint64_t liveBytes = 0;
    uint32_t allocations = 0;
    uint32_t failAt = 0;  // allocation number that fails, 0 none
    uint32_t faults = 0;
    std::string calls;
    std::string callsOut;
};

State& S() {
    static State* state = new State;  // outlives every caller's teardown
    return *state;
}

void Log(State& s, const std::string& line) {
    s.calls += line;
    s.calls += '\n';
}

#if defined(_WIN32)
void* Map(uint32_t size, Block& b) {
    b.base = std::malloc(size ? size : 1);
    b.mapped = 0;
    return b.base;
}
void Unmap(const Block& b) { std::free(b.base); }
#else
void* Map(uint32_t size, Block& b) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t rounded = (static_cast<size_t>(size) + 15) & ~size_t(15);
    const size_t data = (rounded + page - 1) / page * page;
    const size_t total = data + page;
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    mprotect(static_cast<char*>(base) + data, page, PROT_NONE);
    b.base = base;
    b.mapped = total;
    char* block = static_cast<char*>(base) + data - rounded;
#if defined(__SANITIZE_ADDRESS__)
    // The few bytes between the block's end and the guard page.
    __asan_poison_memory_region(block + size, rounded - size);
#endif
    return block;
}
void Unmap(const Block& b) {
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(b.base, b.mapped);
#endif
    munmap(b.base, b.mapped);
}
#endif

void* Allocate(const std::string& call, uint32_t size, bool zero, bool refuse = false) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    Log(s, call);
    ++s.allocations;
    if (refuse) return nullptr;
    if (s.failAt != 0 && s.allocations == s.failAt) {
        s.failAt = 0;
        return nullptr;
    }
    Block b{size, nullptr, 0};
    void* block = Map(size, b);
    if (block == nullptr) return nullptr;
    // Qmalloc's bytes are not promised to be anything: make them visible
    // garbage rather than the zeros a fresh page happens to hold.
    std::memset(block, zero ? 0 : 0xA5, size);
    s.live.emplace(block, b);
    s.liveBytes += size;
    return block;
}

}  // namespace

extern "C" {

ZUTALLOC_API void* ZUTALLOC_CDECL Qmalloc(size_t size, uint32_t pool) {
    if (size > UINT32_MAX) return Allocate("Qmalloc " + std::to_string(size) + " " + std::to_string(pool), 0, false, true);
    return Allocate("Qmalloc " + std::to_string(size) + " " + std::to_string(pool), size, false);
}

ZUTALLOC_API void* ZUTALLOC_CDECL Qcalloc(size_t count, size_t size, uint32_t pool) {
    const std::string call = "Qcalloc " + std::to_string(count) + " " + std::to_string(size) +
                             " " + std::to_string(pool);
    // The blocks of a 32-bit process: a product past 32 bits is refused.
    const bool tooBig = (size != 0 && count > UINT32_MAX / size) || count > UINT32_MAX || size > UINT32_MAX;
    return Allocate(call, tooBig ? 0 : static_cast<uint32_t>(count * size), true, tooBig);
}

ZUTALLOC_API char16_t* ZUTALLOC_CDECL Qwcsdup(const char16_t* text) {
    if (text == nullptr) return nullptr;
    size_t units = 0;
    while (text[units]) ++units;
    const uint32_t bytes = static_cast<uint32_t>((units + 1) * sizeof(char16_t));
    auto* copy = static_cast<char16_t*>(Allocate("Qwcsdup " + std::to_string(units), bytes, false));
    if (copy) std::memcpy(copy, text, bytes);
    return copy;
}

ZUTALLOC_API void ZUTALLOC_CDECL Qfree(void* block) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    Log(s, "Qfree");
    if (block == nullptr) return;
    auto it = s.live.find(block);
    if (it == s.live.end()) {
        ++s.faults;  // not ours, or freed before: leave it alone
        return;
    }
    s.liveBytes -= it->second.size;
    Unmap(it->second);
    s.live.erase(it);
}

ZUTALLOC_API void ZUTALLOC_CDECL ZUTALLOC_Test_Reset() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.allocations = 0;
    s.failAt = 0;
    s.faults = 0;
    s.calls.clear();
}

ZUTALLOC_API void ZUTALLOC_CDECL ZUTALLOC_Test_FailAllocation(uint32_t k) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failAt = k ? s.allocations + k : 0;
}

ZUTALLOC_API int32_t ZUTALLOC_CDECL ZUTALLOC_Test_LiveBlocks() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int32_t>(s.live.size());
}

ZUTALLOC_API uint64_t ZUTALLOC_CDECL ZUTALLOC_Test_LiveBytes() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.liveBytes;
}

ZUTALLOC_API uint32_t ZUTALLOC_CDECL ZUTALLOC_Test_Allocations() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.allocations;
}

ZUTALLOC_API uint32_t ZUTALLOC_CDECL ZUTALLOC_Test_Faults() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.faults;
}

ZUTALLOC_API int64_t ZUTALLOC_CDECL ZUTALLOC_Test_BlockSize(const void* block) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.live.find(block);
    return it == s.live.end() ? int64_t(-1) : int64_t(it->second.size);
}

ZUTALLOC_API const char* ZUTALLOC_CDECL ZUTALLOC_Test_Calls() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.callsOut = s.calls;
    return s.callsOut.c_str();
}

}  // extern "C"
