// Between the service-control port's Win32 files: its handles and records as
// the system's.
#pragma once

#include <windows.h>

#include "tarv/platform/services.h"

static_assert(sizeof(SERVICE_STATUS) == sizeof(plat::ServiceStatus));
static_assert(sizeof(SERVICE_STATUS_PROCESS) == sizeof(plat::ServiceStatusProcess));

namespace plat::win32 {
inline SC_HANDLE Sc(ScHandle* h) { return reinterpret_cast<SC_HANDLE>(h); }
}  // namespace plat::win32
