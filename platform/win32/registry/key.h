// Between the registry port's Win32 files: its keys as the system's.
#pragma once

#include <windows.h>

#include "tarv/platform/registry.h"

static_assert(plat::kKeyQueryValue == KEY_QUERY_VALUE && plat::kKeySetValue == KEY_SET_VALUE);
static_assert(plat::kKeyRead == KEY_READ && plat::kKeyWrite == KEY_WRITE && plat::kKeyExecute == KEY_EXECUTE &&
              plat::kKeyAllAccess == KEY_ALL_ACCESS);

namespace plat::win32 {
inline HKEY K(RegKey* k) { return reinterpret_cast<HKEY>(k); }
}  // namespace plat::win32
