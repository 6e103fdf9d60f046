// Win32 adapter of the registry port.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "adapt.h"

namespace plat {
using win32::W;

namespace {
HKEY K(RegKey* k) { return reinterpret_cast<HKEY>(k); }
}  // namespace

uint32_t RegOpenKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out) {
    HKEY h = nullptr;
    LONG e = ::RegOpenKeyExW(K(root), W(subKey), options, access, &h);
    *out = reinterpret_cast<RegKey*>(h);
    return static_cast<uint32_t>(e);
}
uint32_t RegCreateKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access, RegKey** out,
                         uint32_t* disposition) {
    HKEY h = nullptr;
    DWORD d = 0;
    LONG e = ::RegCreateKeyExW(K(root), W(subKey), 0, nullptr, options, access, nullptr, &h, &d);
    *out = reinterpret_cast<RegKey*>(h);
    if (disposition) *disposition = d;
    return static_cast<uint32_t>(e);
}
uint32_t RegQueryValueExW(RegKey* key, const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
    DWORD t = 0, n = *size;
    LONG e = ::RegQueryValueExW(K(key), W(name), nullptr, &t, static_cast<BYTE*>(data), &n);
    if (type) *type = t;
    *size = n;
    return static_cast<uint32_t>(e);
}
uint32_t RegSetValueExW(RegKey* key, const char16_t* name, uint32_t type, const void* data, uint32_t size) {
    return static_cast<uint32_t>(::RegSetValueExW(K(key), W(name), 0, type, static_cast<const BYTE*>(data), size));
}
uint32_t RegCloseKey(RegKey* key) { return static_cast<uint32_t>(::RegCloseKey(K(key))); }
uint32_t RegOpenKeyExA(RegKey* root, const char* subKey, uint32_t options, uint32_t access, RegKey** out) {
    HKEY key = nullptr;
    LONG r = ::RegOpenKeyExA(K(root), subKey, options, access, &key);
    *out = reinterpret_cast<RegKey*>(key);
    return static_cast<uint32_t>(r);
}
uint32_t RegQueryValueExA(RegKey* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    DWORD t = 0;
    DWORD n = *size;
    LONG r = ::RegQueryValueExA(K(key), name, nullptr, &t, static_cast<BYTE*>(data), &n);
    if (type) *type = t;
    *size = n;
    return static_cast<uint32_t>(r);
}

}  // namespace plat
