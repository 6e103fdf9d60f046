// Win32 adapter of the registry port: RegOpenKeyExA.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "key.h"

namespace plat {
using win32::K;

uint32_t RegOpenKeyExA(RegKey* root, const char* subKey, uint32_t options, uint32_t access, RegKey** out) {
    HKEY key = nullptr;
    LONG r = ::RegOpenKeyExA(K(root), subKey, options, access, &key);
    *out = reinterpret_cast<RegKey*>(key);
    return static_cast<uint32_t>(r);
}

}  // namespace plat
