// The thread library that mingw-w64 links statically calls GetTickCount64,
// which Windows XP lacks: the import alone would keep every binary from
// loading there. Defining the import slot here satisfies that reference, so
// no binary imports the function; the slot binds the real one at run time
// where it exists and otherwise extends GetTickCount to 64 bits.
#include <windows.h>

#include <cstdint>

namespace {

using TickCount64Fn = ULONGLONG(WINAPI*)();

// (wraps << 32) | last 32-bit tick seen. Extending needs a call at least
// once every 49.7 days, which the library's waits give.
uint64_t g_extended = 0;
void* g_real = nullptr;
int32_t g_resolved = 0;

ULONGLONG WINAPI ExtendedTickCount() {
    const uint32_t now = ::GetTickCount();
    uint64_t old = __atomic_load_n(&g_extended, __ATOMIC_ACQUIRE);
    for (;;) {
        uint64_t high = old >> 32;
        if (now < static_cast<uint32_t>(old)) {
            ++high;
        }
        const uint64_t next = (high << 32) | now;
        if (__atomic_compare_exchange_n(&g_extended, &old, next, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return next;
        }
    }
}

ULONGLONG WINAPI TickCount64() {
    if (!__atomic_load_n(&g_resolved, __ATOMIC_ACQUIRE)) {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        void* real = kernel ? reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTickCount64"))
                            : nullptr;
        __atomic_store_n(&g_real, real, __ATOMIC_RELEASE);
        __atomic_store_n(&g_resolved, 1, __ATOMIC_RELEASE);
    }
    void* real = __atomic_load_n(&g_real, __ATOMIC_ACQUIRE);
    return real ? reinterpret_cast<TickCount64Fn>(real)() : ExtendedTickCount();
}

}  // namespace

extern "C" {
#if defined(_WIN64)
TickCount64Fn tarv_imp_GetTickCount64 __asm__("__imp_GetTickCount64") = TickCount64;
#else
TickCount64Fn tarv_imp_GetTickCount64 __asm__("__imp__GetTickCount64@0") = TickCount64;
#endif
}
