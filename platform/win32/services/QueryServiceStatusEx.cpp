// Win32 adapter of the service-control port: QueryServiceStatusEx.
#include <windows.h>

#include "tarv/platform/services.h"
#include "handle.h"

namespace plat {
using win32::Sc;

bool QueryServiceStatusEx(ScHandle* service, ServiceStatusProcess* status) {
    DWORD needed = 0;
    return ::QueryServiceStatusEx(Sc(service), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                  sizeof *status, &needed) != FALSE;
}

}  // namespace plat
