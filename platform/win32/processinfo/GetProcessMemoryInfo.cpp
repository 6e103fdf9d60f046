// Win32 adapter of the process-counter port: GetProcessMemoryInfo.
#include <windows.h>
#include <psapi.h>

#include "tarv/platform/processinfo.h"

static_assert(sizeof(PROCESS_MEMORY_COUNTERS_EX) == sizeof(plat::ProcessMemoryCountersEx));

namespace plat {

bool GetProcessMemoryInfo(Handle process, ProcessMemoryCountersEx* counters, uint32_t size) {
    return ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(counters), size) != FALSE;
}

}  // namespace plat
