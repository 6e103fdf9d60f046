// Win32 adapter of the critical-section and last-error port: EnterCriticalSection.
#include <windows.h>

#include "tarv/platform/sync.h"
#include "native.h"

namespace plat {
using win32::Native;

void EnterCriticalSection(CriticalSection* cs) { ::EnterCriticalSection(Native(cs)); }

}  // namespace plat
