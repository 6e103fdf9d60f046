// Win32 adapter of the critical-section and last-error port: TryEnterCriticalSection.
#include <windows.h>

#include "tarv/platform/sync.h"
#include "native.h"

namespace plat {
using win32::Native;

bool TryEnterCriticalSection(CriticalSection* cs) TARV_NO_THREAD_SAFETY_ANALYSIS {
    return ::TryEnterCriticalSection(Native(cs)) != FALSE;
}

}  // namespace plat
