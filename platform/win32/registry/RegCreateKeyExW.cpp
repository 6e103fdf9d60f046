// Win32 adapter of the registry port: RegCreateKeyExW.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "adapt.h"
#include "key.h"

namespace plat {
using win32::W;
using win32::K;

uint32_t RegCreateKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out,
                         uint32_t* disposition) {
    HKEY h = nullptr;
    DWORD d = 0;
    LONG e = ::RegCreateKeyExW(K(root), W(subKey), 0, nullptr, options, access, nullptr, &h, &d);
    *out = reinterpret_cast<RegKey*>(h);
    if (disposition) *disposition = d;
    return static_cast<uint32_t>(e);
}

}  // namespace plat
