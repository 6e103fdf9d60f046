// Win32 adapter of the shell light-weight helpers: SHGetValueA.
#include <windows.h>
#include <shlwapi.h>

#include "tarv/platform/shlwapi.h"

namespace plat {

uint32_t SHGetValueA(RegKey* root, const char* subKey, const char* value, uint32_t* type, void* data,
                     uint32_t* size) {
    DWORD t = 0;
    DWORD n = *size;
    LSTATUS r = ::SHGetValueA(reinterpret_cast<HKEY>(root), subKey, value, &t, data, &n);
    if (type) *type = t;
    *size = n;
    return static_cast<uint32_t>(r);
}

}  // namespace plat
