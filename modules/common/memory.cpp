// Global allocation of the library (a guest module, QORWSC) goes through the
// agent's general-purpose library. Natively the library's version script
// keeps these definitions local, so they serve this library only and never
// replace the allocator of the process that loads it.
#include <cstddef>
#include <cstdint>
#include <new>

#include <tarv/agent/birqgp.h>

namespace {
void* Allocate(std::size_t size) noexcept {
    if (size > UINT32_MAX) {
        return nullptr;
    }
    return HVRS_MemoryAllocate_TC(1, static_cast<uint32_t>(size), nullptr, nullptr, nullptr,
                                  nullptr);
}
void Free(void* block) noexcept {
    if (block != nullptr) {
        HVRS_MemoryFree_TC(block, 0, 0, 0, 0);
    }
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Free(block);
}
