// Win32 adapter of the service-control port: OpenServiceW.
#include <windows.h>

#include "tarv/platform/services.h"
#include "adapt.h"
#include "handle.h"

namespace plat {
using win32::W;
using win32::Sc;

ScHandle* OpenServiceW(ScHandle* manager, const char16_t* name, uint32_t access) {
    return reinterpret_cast<ScHandle*>(::OpenServiceW(Sc(manager), W(name), access));
}

}  // namespace plat
