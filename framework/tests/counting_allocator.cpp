#include "counting_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>

namespace {
// Each block carries its size in front, for the live byte count; 16 bytes keep
// malloc's alignment on every target.
constexpr std::size_t kHeader = 16;

std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<int64_t> g_peakBytes{0};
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
    if (size > SIZE_MAX - kHeader) {
        return nullptr;
    }
    auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (base == nullptr) {
        return nullptr;
    }
    std::memcpy(base, &size, sizeof size);
    g_count.fetch_add(1);
    g_bytes.fetch_add(size);
    g_live.fetch_add(1);
    const int64_t live = g_liveBytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return base + kHeader;
}

void Free(void* p) {
    if (p != nullptr) {
        unsigned char* base = static_cast<unsigned char*>(p) - kHeader;
        std::size_t size = 0;
        std::memcpy(&size, base, sizeof size);
        g_live.fetch_sub(1);
        g_liveBytes.fetch_sub(static_cast<int64_t>(size));
        std::free(base);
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
int64_t LiveBytes() { return g_liveBytes.load(); }

PeakScope::PeakScope() : start_(g_liveBytes.load()) { g_peakBytes.store(start_); }
int64_t PeakScope::PeakBytes() const { return g_peakBytes.load() - start_; }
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
