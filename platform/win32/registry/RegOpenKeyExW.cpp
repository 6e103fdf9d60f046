// Win32 adapter of the registry port: RegOpenKeyExW.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "adapt.h"
#include "key.h"

namespace plat {
using win32::W;
using win32::K;

uint32_t RegOpenKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out) {
    HKEY h = nullptr;
    LONG e = ::RegOpenKeyExW(K(root), W(subKey), options, access, &h);
    *out = reinterpret_cast<RegKey*>(h);
    return static_cast<uint32_t>(e);
}

}  // namespace plat
