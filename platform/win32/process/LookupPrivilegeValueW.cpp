// Win32 adapter of the process, command-line and token port: LookupPrivilegeValueW.
#include <windows.h>

#include "tarv/platform/process.h"
#include "adapt.h"

static_assert(sizeof(LUID) == sizeof(plat::Luid));

namespace plat {
using win32::W;

bool LookupPrivilegeValueW(const char16_t* name, Luid* luid) {
    return ::LookupPrivilegeValueW(nullptr, W(name), reinterpret_cast<LUID*>(luid)) != FALSE;
}

}  // namespace plat
