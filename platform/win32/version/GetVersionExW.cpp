// Win32 adapter of the version port: GetVersionExW.
#include <windows.h>

#include "tarv/platform/version.h"

static_assert(sizeof(OSVERSIONINFOEXW) == sizeof(plat::OsVersionInfoEx));
static_assert(sizeof(OSVERSIONINFOW) == plat::kOsVersionInfoSize);
static_assert(sizeof(SYSTEM_INFO) == sizeof(plat::SystemInfo));
static_assert(offsetof(SYSTEM_INFO, wProcessorLevel) == offsetof(plat::SystemInfo, processorLevel));

namespace plat {

bool GetVersionExW(OsVersionInfoEx* info) {
    // The ex form is an OSVERSIONINFOW that says it is larger.
    return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info)) != FALSE;
}

}  // namespace plat
