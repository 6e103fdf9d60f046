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

}  // namespace plat
