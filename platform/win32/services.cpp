// Win32 adapter of the service-control port.
#include <windows.h>

#include "tarv/platform/services.h"
#include "adapt.h"

static_assert(sizeof(SERVICE_STATUS) == sizeof(plat::ServiceStatus));
static_assert(sizeof(SERVICE_STATUS_PROCESS) == sizeof(plat::ServiceStatusProcess));

namespace plat {
using win32::W;

namespace {
SC_HANDLE Sc(ScHandle* h) { return reinterpret_cast<SC_HANDLE>(h); }
}  // namespace

ScHandle* OpenSCManagerW(uint32_t access) {
    return reinterpret_cast<ScHandle*>(::OpenSCManagerW(nullptr, nullptr, access));
}
ScHandle* OpenServiceW(ScHandle* manager, const char16_t* name, uint32_t access) {
    return reinterpret_cast<ScHandle*>(::OpenServiceW(Sc(manager), W(name), access));
}
bool StartServiceW(ScHandle* service) { return ::StartServiceW(Sc(service), 0, nullptr) != FALSE; }
bool ControlService(ScHandle* service, uint32_t control, ServiceStatus* status) {
    return ::ControlService(Sc(service), control, reinterpret_cast<SERVICE_STATUS*>(status)) != FALSE;
}
bool QueryServiceStatus(ScHandle* service, ServiceStatus* status) {
    return ::QueryServiceStatus(Sc(service), reinterpret_cast<SERVICE_STATUS*>(status)) != FALSE;
}
bool QueryServiceStatusEx(ScHandle* service, ServiceStatusProcess* status) {
    DWORD needed = 0;
    return ::QueryServiceStatusEx(Sc(service), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                  sizeof *status, &needed) != FALSE;
}
bool CloseServiceHandle(ScHandle* h) { return ::CloseServiceHandle(Sc(h)) != FALSE; }

}  // namespace plat
