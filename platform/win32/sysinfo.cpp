// Win32 adapter of the system-version port.
#include <windows.h>

#include "tarv/platform/sysinfo.h"

namespace plat {

bool GetVersionExW(OsVersion* out) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
    *out = OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.wServicePackMajor,
                     info.wServicePackMinor, info.wProductType};
    return true;
}
int32_t GetSystemMetrics(int32_t index) { return ::GetSystemMetrics(index); }

}  // namespace plat
