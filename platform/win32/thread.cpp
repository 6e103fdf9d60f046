#include "tarv/platform/thread.h"

#include <windows.h>

#include <new>

namespace plat {

Handle CreateEventW(bool manualReset, bool initialState) {
    return ::CreateEventW(nullptr, manualReset, initialState, nullptr);
}
bool SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }
bool ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }

namespace {
struct Start {
    ThreadProc proc;
    void* arg;
};
DWORD WINAPI Trampoline(LPVOID param) {
    Start start = *static_cast<Start*>(param);
    ::HeapFree(::GetProcessHeap(), 0, param);
    return start.proc(start.arg);
}
}  // namespace

Handle CreateThread(ThreadProc proc, void* arg, uint32_t* threadId) {
    // The process heap, not operator new: a deliverable's operator new may
    // belong to an agent allocator that this thread must not outlive.
    auto* start = static_cast<Start*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(Start)));
    if (!start) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    *start = Start{proc, arg};
    DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, 0, Trampoline, start, 0, &id);
    if (!thread) {
        ::HeapFree(::GetProcessHeap(), 0, start);
        return nullptr;
    }
    if (threadId) {
        *threadId = id;
    }
    return thread;
}
bool GetExitCodeThread(Handle thread, uint32_t* exitCode) {
    DWORD code = 0;
    if (!::GetExitCodeThread(thread, &code)) {
        return false;
    }
    *exitCode = code;
    return true;
}
uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

Handle CreateWaitableTimerW(bool manualReset) {
    return ::CreateWaitableTimerW(nullptr, manualReset, nullptr);
}
bool SetWaitableTimer(Handle timer, int64_t dueTime, int32_t periodMs) {
    LARGE_INTEGER due;
    due.QuadPart = dueTime;
    return ::SetWaitableTimer(timer, &due, periodMs, nullptr, nullptr, FALSE) != FALSE;
}
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t milliseconds) {
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}
Handle GetCurrentThread() { return ::GetCurrentThread(); }
int32_t GetThreadPriority(Handle thread) { return ::GetThreadPriority(thread); }
bool SetThreadPriority(Handle thread, int32_t priority) {
    return ::SetThreadPriority(thread, priority) != FALSE;
}

}  // namespace plat
