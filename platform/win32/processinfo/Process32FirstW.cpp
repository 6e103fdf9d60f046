// Win32 adapter of the process-counter port: Process32FirstW.
#include <windows.h>

#include "tarv/platform/processinfo.h"
#include "entry.h"

namespace plat {

bool Process32FirstW(Handle snapshot, ProcessEntry32* entry) {
    return win32::Take(::Process32FirstW, snapshot, entry);
}

}  // namespace plat
