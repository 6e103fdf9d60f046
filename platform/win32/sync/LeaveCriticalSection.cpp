// Win32 adapter of the critical-section and last-error port: LeaveCriticalSection.
#include <windows.h>

#include "tarv/platform/sync.h"
#include "native.h"

namespace plat {
using win32::Native;

void LeaveCriticalSection(CriticalSection* cs) TARV_NO_THREAD_SAFETY_ANALYSIS { ::LeaveCriticalSection(Native(cs)); }

}  // namespace plat
