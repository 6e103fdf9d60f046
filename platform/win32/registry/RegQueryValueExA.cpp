// Win32 adapter of the registry port: RegQueryValueExA.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "key.h"

namespace plat {
using win32::K;

uint32_t RegQueryValueExA(RegKey* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    DWORD t = 0;
    DWORD n = *size;
    LONG r = ::RegQueryValueExA(K(key), name, nullptr, &t, static_cast<BYTE*>(data), &n);
    if (type) *type = t;
    *size = n;
    return static_cast<uint32_t>(r);
}

}  // namespace plat
