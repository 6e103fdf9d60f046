// Stand-in of the agent's allocator library: a counted heap with a call log.
// Natively every block lies below 4 GiB (the plug-ins' records keep 32-bit
// pointer slots, as on the real machine) and ends at a page that cannot be
// touched, so a write past a block stops the test where it happens.
// Benchmarks switch it to lean blocks, as a product heap keeps them: size
// classes in one region, no call log, no guard page and no fill.
#include <array>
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
    uint32_t flagged = 0;  // allocations from the second pool (1)
    std::string calls;
    std::string callsOut;
    // Lean blocks: a header before each, free lists by size class, one
    // region handed out from its start.
    bool lean = false;
    char* region = nullptr;
    size_t regionUsed = 0;
    int32_t leanLive = 0;
    std::array<void*, 257> freeLists{};
};

constexpr size_t kRegionBytes = size_t(256) << 20;
constexpr uint32_t kLargestLean = 4096;
constexpr uint32_t kLiveMark = 0x4C69766Eu;  // "nviL"
constexpr uint32_t kFreeMark = 0x65657246u;  // "Free"
struct LeanHeader {
    uint32_t mark;
    uint32_t size;
    uint32_t sizeClass;
    uint32_t unused;
};
static_assert(sizeof(LeanHeader) == 16, "blocks stay 16-byte aligned");

State& S() {
    static State* state = new State;  // outlives every caller's teardown
    return *state;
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

// Whether block is where a lean block may start (its header inside the region).
bool InRegion(const State& s, const void* block) {
    const char* p = static_cast<const char*>(block);
    return s.region != nullptr && p >= s.region + sizeof(LeanHeader) && p < s.region + s.regionUsed &&
           (p - s.region) % 16 == 0;
}

LeanHeader* HeaderOf(void* block) { return static_cast<LeanHeader*>(block) - 1; }

// With the lock held: a lean block of size bytes, or null when the size is
// beyond the classes or the region is spent (the caller maps one instead).
void* LeanBlock(State& s, uint32_t size) {
    if (size > kLargestLean) return nullptr;
    const uint32_t sizeClass = size == 0 ? 1 : (size + 15) / 16;  // room for the free-list link
    void* block = s.freeLists[sizeClass];
    if (block != nullptr) {
        std::memcpy(&s.freeLists[sizeClass], block, sizeof(void*));
    } else {
        if (s.region == nullptr) {
#if defined(_WIN32)
            void* region = std::malloc(kRegionBytes);
#else
            void* region = mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
            if (region == MAP_FAILED) region = nullptr;
#endif
            if (region == nullptr) return nullptr;
            s.region = static_cast<char*>(region);
        }
        const size_t need = sizeof(LeanHeader) + size_t(sizeClass) * 16;
        if (kRegionBytes - s.regionUsed < need) return nullptr;
        block = s.region + s.regionUsed + sizeof(LeanHeader);
        s.regionUsed += need;
    }
    *HeaderOf(block) = LeanHeader{kLiveMark, size, sizeClass, 0};
    ++s.leanLive;
    return block;
}

// With the lock held: false when block is no live lean block.
bool FreeLean(State& s, void* block) {
    LeanHeader* header = HeaderOf(block);
    if (header->mark != kLiveMark) return false;
    header->mark = kFreeMark;
    s.liveBytes -= header->size;
    --s.leanLive;
    std::memcpy(block, &s.freeLists[header->sizeClass], sizeof(void*));
    s.freeLists[header->sizeClass] = block;
    return true;
}

// One call as the log names it: its name and its arguments.
struct Call {
    const char* name;
    std::initializer_list<uint64_t> args;
};

void Log(State& s, const Call& call) {
    s.calls += call.name;
    for (uint64_t a : call.args) {
        s.calls += ' ';
        s.calls += std::to_string(a);
    }
    s.calls += '\n';
}

// Pool 1 is the callers' second heap; any other nonzero pool is misuse.
void* Allocate(const Call& call, uint32_t pool, uint32_t size, bool zero, bool refuse = false) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.lean) Log(s, call);
    if (pool == 1) ++s.flagged;
    if (pool > 1) ++s.faults;
    ++s.allocations;
    if (refuse) return nullptr;
    if (s.failAt != 0 && s.allocations == s.failAt) {
        s.failAt = 0;
        return nullptr;
    }
    if (s.lean) {
        if (void* block = LeanBlock(s, size)) {
            if (zero) std::memset(block, 0, size);
            s.liveBytes += size;
            return block;
        }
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
    const Call call{"Qmalloc", {size, pool}};
    if (size > UINT32_MAX) return Allocate(call, pool, 0, false, true);
    return Allocate(call, pool, static_cast<uint32_t>(size), false);
}

ZUTALLOC_API void* ZUTALLOC_CDECL Qcalloc(size_t count, size_t size, uint32_t pool) {
    // The blocks of a 32-bit process: a product past 32 bits is refused.
    const bool tooBig = (size != 0 && count > UINT32_MAX / size) || count > UINT32_MAX || size > UINT32_MAX;
    return Allocate(Call{"Qcalloc", {count, size, pool}}, pool, tooBig ? 0 : static_cast<uint32_t>(count * size), true,
                    tooBig);
}

ZUTALLOC_API char16_t* ZUTALLOC_CDECL Qwcsdup(const char16_t* text) {
    if (text == nullptr) return nullptr;
    size_t units = 0;
    while (text[units]) ++units;
    const uint32_t bytes = static_cast<uint32_t>((units + 1) * sizeof(char16_t));
    auto* copy = static_cast<char16_t*>(Allocate(Call{"Qwcsdup", {units}}, 0, bytes, false));
    if (copy) std::memcpy(copy, text, bytes);
    return copy;
}

ZUTALLOC_API void ZUTALLOC_CDECL Qfree(void* block) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.lean) Log(s, Call{"Qfree", {}});
    if (block == nullptr) return;
    if (InRegion(s, block)) {
        if (!FreeLean(s, block)) ++s.faults;  // freed before, or inside a block: leave it alone
        return;
    }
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
    s.flagged = 0;
    s.calls.clear();
}

ZUTALLOC_API void ZUTALLOC_CDECL ZUTALLOC_Test_SetLean(bool lean) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.lean = lean;
}

ZUTALLOC_API void ZUTALLOC_CDECL ZUTALLOC_Test_FailAllocation(uint32_t k) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failAt = k ? s.allocations + k : 0;
}

ZUTALLOC_API int32_t ZUTALLOC_CDECL ZUTALLOC_Test_LiveBlocks() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int32_t>(s.live.size()) + s.leanLive;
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

ZUTALLOC_API uint32_t ZUTALLOC_CDECL ZUTALLOC_Test_FlaggedAllocations() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.flagged;
}

ZUTALLOC_API uint32_t ZUTALLOC_CDECL ZUTALLOC_Test_Faults() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.faults;
}

ZUTALLOC_API int64_t ZUTALLOC_CDECL ZUTALLOC_Test_BlockSize(const void* block) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (InRegion(s, block)) {
        const LeanHeader* header = HeaderOf(const_cast<void*>(block));
        return header->mark == kLiveMark ? int64_t(header->size) : int64_t(-1);
    }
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
