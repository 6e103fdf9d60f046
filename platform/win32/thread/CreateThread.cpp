// Win32 adapter of the event, thread and waitable-timer port: CreateThread.
#include <windows.h>

#include "tarv/platform/thread.h"

namespace plat {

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

}  // namespace plat
