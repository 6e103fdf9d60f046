// Casts between the ports' types and the Win32 ones, for the adapters.
#pragma once

#include <windows.h>

#include "tarv/platform/wintypes.h"

namespace plat::win32 {
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline const GUID& G(const Guid& g) { return reinterpret_cast<const GUID&>(g); }
static_assert(sizeof(GUID) == sizeof(Guid));
}  // namespace plat::win32
