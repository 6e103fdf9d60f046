// The counters of a process, as GetProcessMemoryInfo, GetProcessHandleCount,
// GetProcessTimes and the toolhelp process snapshot give them.
#pragma once

#include <cstdint>

#include "tarv/platform/handle.h"
#include "tarv/platform/time.h"

namespace plat {

inline constexpr uint32_t kProcessAllAccess = 0x1F0FFF;  // as XP's headers define it
inline constexpr uint32_t kTh32csSnapProcess = 0x2;

struct ProcessMemoryCountersEx {  // PROCESS_MEMORY_COUNTERS_EX
    uint32_t cb;
    uint32_t PageFaultCount;
    uintptr_t PeakWorkingSetSize;
    uintptr_t WorkingSetSize;
    uintptr_t QuotaPeakPagedPoolUsage;
    uintptr_t QuotaPagedPoolUsage;
    uintptr_t QuotaPeakNonPagedPoolUsage;
    uintptr_t QuotaNonPagedPoolUsage;
    uintptr_t PagefileUsage;
    uintptr_t PeakPagefileUsage;
    uintptr_t PrivateUsage;
};
#if defined(__i386__)
static_assert(sizeof(ProcessMemoryCountersEx) == 44, "PROCESS_MEMORY_COUNTERS_EX on i686");
#endif

// GetProcessMemoryInfo(process, counters, size): cb names the form asked.
bool GetProcessMemoryInfo(Handle process, ProcessMemoryCountersEx* counters, uint32_t size);
bool GetProcessHandleCount(Handle process, uint32_t* count);
bool GetProcessTimes(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel, FileTime* user);

// QueryFullProcessImageNameW(process, Win32 form, buffer, size): the path of
// the process's program. *size in: the buffer's units; out: the units
// written, without terminator. Bound at run time (Windows Vista on); before
// it, GetModuleFileNameExW of the process's image answers.
bool QueryFullProcessImageNameW(Handle process, char16_t* buffer, uint32_t* size);

// One entry of a toolhelp process snapshot (PROCESSENTRY32W's fields the
// system reads).
struct ProcessEntry32 {
    uint32_t th32ProcessID;
    uint32_t cntThreads;
    uint32_t th32ParentProcessID;
    char16_t szExeFile[260];
};
// kInvalidHandle on failure; the snapshot is closed with CloseHandle.
Handle CreateToolhelp32Snapshot(uint32_t flags, uint32_t pid);
// False with kErrorNoMoreFiles after the last entry.
bool Process32FirstW(Handle snapshot, ProcessEntry32* entry);
bool Process32NextW(Handle snapshot, ProcessEntry32* entry);

}  // namespace plat
