// Events and threads, as the Win32 calls of the same names behave. Their
// handles are waited on and closed through handle.h.
#pragma once

#include <cstdint>

#include "tarv/platform/handle.h"

namespace plat {

// CreateEventW(no security, manualReset, initialState, no name); null on
// failure with the last error set.
Handle CreateEventW(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// CreateThread(no security, default stack, proc, arg, 0, threadId out or
// null): the thread starts at once; its handle is signalled when it ends.
using ThreadProc = uint32_t (*)(void* arg);
Handle CreateThread(ThreadProc proc, void* arg, uint32_t* threadId);
bool GetExitCodeThread(Handle thread, uint32_t* exitCode);
uint32_t GetCurrentThreadId();

// CreateWaitableTimerW(no security, manualReset, no name); null on failure.
Handle CreateWaitableTimerW(bool manualReset);
// SetWaitableTimer(timer, dueTime, periodMs, no completion routine, no
// resume): dueTime in 100-ns units, negative for a time relative to now; the
// timer is reset, then signalled when it comes due (and every periodMs after,
// when not 0).
bool SetWaitableTimer(Handle timer, int64_t dueTime, int32_t periodMs);

// WaitForMultipleObjects over events, threads and timers: kWaitObject0 + i
// for the first signalled object (waitAll false) or when all are (true),
// kWaitTimeout, or kWaitFailed for a bad handle or count.
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t milliseconds);

inline constexpr int32_t kThreadPriorityBelowNormal = -1;
inline constexpr int32_t kThreadPriorityNormal = 0;
inline constexpr int32_t kThreadPriorityErrorReturn = 0x7FFFFFFF;

// The calling thread's pseudo handle (not closed).
Handle GetCurrentThread();
// kThreadPriorityErrorReturn on failure.
int32_t GetThreadPriority(Handle thread);
bool SetThreadPriority(Handle thread, int32_t priority);

}  // namespace plat
