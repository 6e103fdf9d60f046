// Win32 adapter of the process-counter port: CreateToolhelp32Snapshot.
#include <windows.h>
#include <tlhelp32.h>

#include "tarv/platform/processinfo.h"

namespace plat {

Handle CreateToolhelp32Snapshot(uint32_t flags, uint32_t pid) { return ::CreateToolhelp32Snapshot(flags, pid); }

}  // namespace plat
