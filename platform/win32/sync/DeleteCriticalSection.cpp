// Win32 adapter of the critical-section and last-error port: DeleteCriticalSection.
#include <windows.h>

#include "tarv/platform/sync.h"
#include "native.h"

namespace plat {
using win32::Native;

void DeleteCriticalSection(CriticalSection* cs) { ::DeleteCriticalSection(Native(cs)); }

}  // namespace plat
