// Between the OLE automation port's Win32 files: its strings and variants as
// the system's.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>

#include "tarv/platform/oleauto.h"

static_assert(sizeof(VARIANT) == sizeof(plat::Variant));
static_assert(offsetof(VARIANT, vt) == offsetof(plat::Variant, vt));
static_assert(offsetof(VARIANT, lVal) == offsetof(plat::Variant, lVal));
static_assert(offsetof(VARIANT, bstrVal) == offsetof(plat::Variant, bstrVal));
static_assert(offsetof(VARIANT, punkVal) == offsetof(plat::Variant, punkVal));
static_assert(offsetof(VARIANT, pvRecord) == offsetof(plat::Variant, record.pvRecord));
static_assert(offsetof(VARIANT, pRecInfo) == offsetof(plat::Variant, record.pRecInfo));
static_assert(VT_BSTR == plat::kVtBstr && VT_UNKNOWN == plat::kVtUnknown && VT_BYREF == plat::kVtByRef);

namespace plat::win32 {
inline VARIANT* V(Variant* v) { return reinterpret_cast<VARIANT*>(v); }
inline const VARIANT* V(const Variant* v) { return reinterpret_cast<const VARIANT*>(v); }
inline Bstr B(BSTR s) { return reinterpret_cast<Bstr>(s); }
inline BSTR B(Bstr s) { return reinterpret_cast<BSTR>(s); }
}  // namespace plat::win32
