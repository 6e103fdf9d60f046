// The deliverable's global allocation functions: every standard container
// and framework object of the plug-in lives in the engine's heap. Natively
// the version script keeps these definitions local, so they serve this
// plug-in only and never the process that loads it.
#include <cstddef>
#include <new>

#include "allocator.h"

void* operator new(std::size_t size) {
    if (void* block = vebmdt::AllocateNoThrow(size)) {
        return block;
    }
    throw vebmdt::BadAllocation();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return vebmdt::AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return vebmdt::AllocateNoThrow(size);
}
void operator delete(void* block) noexcept { vebmdt::FreeIfNotNull(block); }
void operator delete[](void* block) noexcept { vebmdt::FreeIfNotNull(block); }
void operator delete(void* block, std::size_t) noexcept { vebmdt::FreeIfNotNull(block); }
void operator delete[](void* block, std::size_t) noexcept { vebmdt::FreeIfNotNull(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
    vebmdt::FreeIfNotNull(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    vebmdt::FreeIfNotNull(block);
}
