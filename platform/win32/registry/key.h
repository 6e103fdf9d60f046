// Between the registry port's Win32 files: its keys as the system's.
#pragma once

#include <windows.h>

#include "tarv/platform/registry.h"

namespace plat::win32 {
inline HKEY K(RegKey* k) { return reinterpret_cast<HKEY>(k); }
}  // namespace plat::win32
