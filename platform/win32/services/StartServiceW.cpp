// Win32 adapter of the service-control port: StartServiceW.
#include <windows.h>

#include "tarv/platform/services.h"
#include "handle.h"

namespace plat {
using win32::Sc;

bool StartServiceW(ScHandle* service) { return ::StartServiceW(Sc(service), 0, nullptr) != FALSE; }

}  // namespace plat
