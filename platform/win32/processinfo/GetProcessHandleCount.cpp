// Win32 adapter of the process-counter port: GetProcessHandleCount.
#include <windows.h>

#include "tarv/platform/processinfo.h"

namespace plat {

bool GetProcessHandleCount(Handle process, uint32_t* count) {
    DWORD n = 0;
    const BOOL ok = ::GetProcessHandleCount(process, &n);
    *count = n;
    return ok != FALSE;
}

}  // namespace plat
