// Casts between the ports' types and the Win32 ones, for the adapters.
#pragma once

#include <windows.h>

#include "tarv/platform/wintypes.h"

// The ports pass access masks through unchanged: their rights are Windows'.
static_assert(plat::kDelete == DELETE && plat::kReadControl == READ_CONTROL && plat::kSynchronize == SYNCHRONIZE);
static_assert(plat::kStandardRightsRead == STANDARD_RIGHTS_READ &&
              plat::kStandardRightsWrite == STANDARD_RIGHTS_WRITE &&
              plat::kStandardRightsExecute == STANDARD_RIGHTS_EXECUTE);
static_assert(plat::kGenericRead == GENERIC_READ && plat::kGenericWrite == GENERIC_WRITE &&
              plat::kGenericExecute == GENERIC_EXECUTE && plat::kGenericAll == GENERIC_ALL &&
              plat::kMaximumAllowed == MAXIMUM_ALLOWED);

namespace plat::win32 {
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* W(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline const GUID& G(const Guid& g) { return reinterpret_cast<const GUID&>(g); }
static_assert(sizeof(GUID) == sizeof(Guid));
}  // namespace plat::win32
