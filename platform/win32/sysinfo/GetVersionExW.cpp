// Win32 adapter of the system-version port: GetVersionExW.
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

}  // namespace plat
