// Win32 adapter of the process, command-line and token port: EnumProcesses.
#include <windows.h>
#include <psapi.h>

#include "tarv/platform/process.h"

namespace plat {

bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) {
    DWORD n = 0;
    BOOL ok = ::EnumProcesses(reinterpret_cast<DWORD*>(ids), bytes, &n);
    *bytesReturned = n;
    return ok != FALSE;
}

}  // namespace plat
