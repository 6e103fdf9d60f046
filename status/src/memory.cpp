// Every block of the plug-in comes from the agent's allocator, the ones its
// own code makes too. Natively the version script keeps these definitions
// local, so they serve this library only.
#include <cstddef>
#include <new>

#include <tarv/agent/zutalloc.h>

namespace {
void* Allocate(std::size_t size) noexcept { return Qmalloc(size ? size : 1, 0); }
void Release(void* block) noexcept {
    if (block != nullptr) Qfree(block);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
