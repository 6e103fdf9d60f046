// Win32 adapter of the process-counter port.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>

#include "tarv/platform/processinfo.h"

static_assert(sizeof(PROCESS_MEMORY_COUNTERS_EX) == sizeof(plat::ProcessMemoryCountersEx));

namespace plat {

bool GetProcessMemoryInfo(Handle process, ProcessMemoryCountersEx* counters, uint32_t size) {
    return ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(counters), size) != FALSE;
}
bool GetProcessHandleCount(Handle process, uint32_t* count) {
    DWORD n = 0;
    const BOOL ok = ::GetProcessHandleCount(process, &n);
    *count = n;
    return ok != FALSE;
}
bool GetProcessTimes(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel, FileTime* user) {
    return ::GetProcessTimes(process, reinterpret_cast<FILETIME*>(creation), reinterpret_cast<FILETIME*>(exit),
                             reinterpret_cast<FILETIME*>(kernel), reinterpret_cast<FILETIME*>(user)) != FALSE;
}
bool QueryFullProcessImageNameW(Handle process, char16_t* buffer, uint32_t* size) {
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    static const QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW")));
    if (query != nullptr) {
        DWORD n = *size;
        const BOOL ok = query(process, 0, reinterpret_cast<LPWSTR>(buffer), &n);
        *size = ok ? n : 0;
        return ok != FALSE;
    }
    const DWORD n = ::GetModuleFileNameExW(process, nullptr, reinterpret_cast<LPWSTR>(buffer), *size);
    if (n == 0 || n >= *size) {
        if (n != 0) ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        *size = 0;
        return false;
    }
    *size = n;
    return true;
}
Handle CreateToolhelp32Snapshot(uint32_t flags, uint32_t pid) { return ::CreateToolhelp32Snapshot(flags, pid); }

namespace {
bool Take(BOOL ok, const PROCESSENTRY32W& e, ProcessEntry32* entry) {
    if (!ok) return false;
    entry->th32ProcessID = e.th32ProcessID;
    entry->cntThreads = e.cntThreads;
    entry->th32ParentProcessID = e.th32ParentProcessID;
    std::memcpy(entry->szExeFile, e.szExeFile, sizeof entry->szExeFile);
    return true;
}
}  // namespace

bool Process32FirstW(Handle snapshot, ProcessEntry32* entry) {
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    return Take(::Process32FirstW(snapshot, &e), e, entry);
}
bool Process32NextW(Handle snapshot, ProcessEntry32* entry) {
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    return Take(::Process32NextW(snapshot, &e), e, entry);
}

}  // namespace plat
