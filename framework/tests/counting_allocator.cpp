#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>

namespace {
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<int64_t> g_live{0};
std::atomic<uint64_t> g_failIn{0};
std::atomic<bool> g_failAll{false};

void* Allocate(std::size_t size) {
    if (g_failAll.load()) {
        return nullptr;
    }
    uint64_t k = g_failIn.load();
    while (k != 0) {
        if (g_failIn.compare_exchange_weak(k, k - 1)) {
            if (k == 1) {
                return nullptr;
            }
            break;
        }
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        g_count.fetch_add(1);
        g_bytes.fetch_add(size);
        g_live.fetch_add(1);
    }
    return p;
}

void Free(void* p) {
    if (p != nullptr) {
        g_live.fetch_sub(1);
        std::free(p);
    }
}

// The module's registrations, as a module's static initializers make them.
const bool g_registered = [] {
    TarvRegisterFrameworkTypes();
    CTarvFactory::GetInstance()->Register(TarvTypeName::kMessageBase,
                                          &CTarvMessageBase::CreateInstance);
    return true;
}();
}  // namespace

namespace testalloc {
uint64_t Count() { return g_count.load(); }
uint64_t Bytes() { return g_bytes.load(); }
int64_t Live() { return g_live.load(); }
void FailNth(uint64_t k) { g_failIn.store(k); }
void FailAll(bool on) { g_failAll.store(on); }
}  // namespace testalloc

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
