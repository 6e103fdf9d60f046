// Between the critical-section port's Win32 files: the system's critical
// section inside the port's storage.
#pragma once

#include <windows.h>

#include "tarv/platform/sync.h"

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(plat::CriticalSection));
static_assert(alignof(CRITICAL_SECTION) <= alignof(plat::CriticalSection));

namespace plat::win32 {
inline CRITICAL_SECTION* Native(CriticalSection* cs) {
    return reinterpret_cast<CRITICAL_SECTION*>(cs->opaque);
}
}  // namespace plat::win32
