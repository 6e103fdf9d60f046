// Critical sections, interlocked operations and the thread's last error, as
// the Win32 calls of the same names behave. Implemented by platform/win32 on
// Windows and platform/sim natively; the choice is made at link time.
#pragma once

#include <cstdint>

#include <tarv/platform/thread_safety.h>

namespace plat {

// Storage for the platform's critical section (a Win32 CRITICAL_SECTION is
// 24 bytes on i686 and 40 on x86_64; the simulated one is a recursive mutex).
// A capability of the thread-safety analysis: entering takes it, leaving
// gives it back.
struct TARV_CAPABILITY("critical section") CriticalSection {
    alignas(8) unsigned char opaque[64];
};

void InitializeCriticalSection(CriticalSection* cs);
void DeleteCriticalSection(CriticalSection* cs);
// Recursive: the owning thread may enter again and must leave as often.
void EnterCriticalSection(CriticalSection* cs) TARV_ACQUIRE(*cs);
void LeaveCriticalSection(CriticalSection* cs) TARV_RELEASE(*cs);
bool TryEnterCriticalSection(CriticalSection* cs) TARV_TRY_ACQUIRE(true, *cs);

// Interlocked operations: full barriers, as the Win32 ones are. Both
// compilers of the project are GCC, whose builtins give the same instruction
// (lock xadd / lock cmpxchg) that the Win32 intrinsics do.
inline int32_t InterlockedIncrement(volatile int32_t* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline int32_t InterlockedDecrement(volatile int32_t* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline int32_t InterlockedExchange(volatile int32_t* target, int32_t value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value found; stores exchange only where it equalled comparand.
inline int32_t InterlockedCompareExchange(volatile int32_t* target, int32_t exchange,
                                          int32_t comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange,
                                               void* comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

// The calling thread's last-error value (Win32 error codes).
uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace plat
