// Win32 adapter of the critical-section and last-error port: InitializeCriticalSection.
#include <windows.h>

#include <new>

#include "tarv/platform/sync.h"
#include "native.h"

namespace plat {

void InitializeCriticalSection(CriticalSection* cs) {
    ::InitializeCriticalSection(new (cs->opaque) CRITICAL_SECTION);
}

}  // namespace plat
