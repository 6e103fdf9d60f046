// Win32 adapter of the service-control port: OpenSCManagerW.
#include <windows.h>

#include "tarv/platform/services.h"

namespace plat {

ScHandle* OpenSCManagerW(uint32_t access) {
    return reinterpret_cast<ScHandle*>(::OpenSCManagerW(nullptr, nullptr, access));
}

}  // namespace plat
