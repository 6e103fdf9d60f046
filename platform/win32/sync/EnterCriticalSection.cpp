// Win32 adapter of the critical-section and last-error port: EnterCriticalSection.
#include <windows.h>

#include "tarv/platform/sync.h"
#include "native.h"

namespace plat {
using win32::Native;

void EnterCriticalSection(CriticalSection* cs) TARV_NO_THREAD_SAFETY_ANALYSIS { ::EnterCriticalSection(Native(cs)); }

}  // namespace plat
