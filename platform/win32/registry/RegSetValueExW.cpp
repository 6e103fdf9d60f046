// Win32 adapter of the registry port: RegSetValueExW.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "adapt.h"
#include "key.h"

namespace plat {
using win32::W;
using win32::K;

uint32_t RegSetValueExW(RegKey* key, const char16_t* name, uint32_t type, const void* data, uint32_t size) {
    return static_cast<uint32_t>(::RegSetValueExW(K(key), W(name), 0, type, static_cast<const BYTE*>(data), size));
}

}  // namespace plat
