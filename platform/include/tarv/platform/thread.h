// Kernel objects the deliverables wait on: events, threads and the tick
// clock, as the Win32 calls of the same names behave. Handles are opaque;
// every one is closed with CloseHandle by its owner.
#pragma once

#include <cstdint>

namespace plat {

using Handle = void*;

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0x00000000u;
constexpr uint32_t WAIT_TIMEOUT = 0x00000102u;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;

// CreateEventW(no security, manualReset, initialState, no name); null on
// failure with the last error set.
Handle CreateEventW(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// WAIT_OBJECT_0 when signalled (an auto-reset event is reset by the wait that
// sees it), WAIT_TIMEOUT when milliseconds passed first, WAIT_FAILED for a bad
// handle.
uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds);

bool CloseHandle(Handle object);

// CreateThread(no security, default stack, proc, arg, 0, threadId out or
// null): the thread starts at once; its handle is signalled when it ends.
using ThreadProc = uint32_t (*)(void* arg);
Handle CreateThread(ThreadProc proc, void* arg, uint32_t* threadId);
bool GetExitCodeThread(Handle thread, uint32_t* exitCode);
uint32_t GetCurrentThreadId();

// Milliseconds since the system started (wraps after 49.7 days).
uint32_t GetTickCount();

}  // namespace plat
