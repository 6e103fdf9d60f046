// Win32 adapter of the service-control port: CloseServiceHandle.
#include <windows.h>

#include "tarv/platform/services.h"
#include "handle.h"

namespace plat {
using win32::Sc;

bool CloseServiceHandle(ScHandle* h) { return ::CloseServiceHandle(Sc(h)) != FALSE; }

}  // namespace plat
