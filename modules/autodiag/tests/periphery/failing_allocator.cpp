#include "failing_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local uint32_t t_countdown = 0;
thread_local bool t_failed = false;

void* Allocate(std::size_t size) noexcept {
    if (t_countdown != 0 && --t_countdown == 0) {
        t_failed = true;
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

namespace autodiag_test {

void FailNthAllocation(uint32_t k) {
    t_countdown = k;
    t_failed = false;
}

bool AllocationFailed() { return t_failed; }

}  // namespace autodiag_test

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
