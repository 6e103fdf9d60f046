// Win32 adapter of the service-control port: ControlService.
#include <windows.h>

#include "tarv/platform/services.h"
#include "handle.h"

namespace plat {
using win32::Sc;

bool ControlService(ScHandle* service, uint32_t control, ServiceStatus* status) {
    return ::ControlService(Sc(service), control, reinterpret_cast<SERVICE_STATUS*>(status)) != FALSE;
}

}  // namespace plat
