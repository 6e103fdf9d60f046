// Win32 adapter of the process-counter port: Process32NextW.
#include <windows.h>

#include "tarv/platform/processinfo.h"
#include "entry.h"

namespace plat {

bool Process32NextW(Handle snapshot, ProcessEntry32* entry) {
    return win32::Take(::Process32NextW, snapshot, entry);
}

}  // namespace plat
