// Win32 adapter of the registry port: RegQueryValueExW.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "adapt.h"
#include "key.h"

namespace plat {
using win32::W;
using win32::K;

uint32_t RegQueryValueExW(RegKey* key, const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
    DWORD t = 0, n = *size;
    LONG e = ::RegQueryValueExW(K(key), W(name), nullptr, &t, static_cast<BYTE*>(data), &n);
    if (type) *type = t;
    *size = n;
    return static_cast<uint32_t>(e);
}

}  // namespace plat
