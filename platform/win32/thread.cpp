#include "tarv/platform/thread.h"

#include <windows.h>

#include <new>

namespace plat {

Handle CreateEventW(bool manualReset, bool initialState) {
    return ::CreateEventW(nullptr, manualReset, initialState, nullptr);
}
bool SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }
bool ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }
uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds) {
    return ::WaitForSingleObject(object, milliseconds);
}
bool CloseHandle(Handle object) { return ::CloseHandle(object) != FALSE; }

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
uint32_t GetTickCount() { return ::GetTickCount(); }

}  // namespace plat
