// Win32 adapter of the service-control port: QueryServiceStatus.
#include <windows.h>

#include "tarv/platform/services.h"
#include "handle.h"

namespace plat {
using win32::Sc;

bool QueryServiceStatus(ScHandle* service, ServiceStatus* status) {
    return ::QueryServiceStatus(Sc(service), reinterpret_cast<SERVICE_STATUS*>(status)) != FALSE;
}

}  // namespace plat
