// Win32 adapter of the registry port: RegCloseKey.
#include <windows.h>

#include "tarv/platform/registry.h"
#include "key.h"

namespace plat {
using win32::K;

uint32_t RegCloseKey(RegKey* key) { return static_cast<uint32_t>(::RegCloseKey(K(key))); }

}  // namespace plat
