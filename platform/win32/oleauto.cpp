// Win32 adapter of the OLE automation port.
#include <windows.h>
#include <oleauto.h>

#include <cstddef>

#include "tarv/platform/oleauto.h"
#include "adapt.h"

static_assert(sizeof(VARIANT) == sizeof(plat::Variant));
static_assert(offsetof(VARIANT, vt) == offsetof(plat::Variant, vt));
static_assert(offsetof(VARIANT, lVal) == offsetof(plat::Variant, lVal));
static_assert(offsetof(VARIANT, bstrVal) == offsetof(plat::Variant, bstrVal));
static_assert(offsetof(VARIANT, punkVal) == offsetof(plat::Variant, punkVal));
static_assert(offsetof(VARIANT, pvRecord) == offsetof(plat::Variant, record.pvRecord));
static_assert(offsetof(VARIANT, pRecInfo) == offsetof(plat::Variant, record.pRecInfo));
static_assert(VT_BSTR == plat::kVtBstr && VT_UNKNOWN == plat::kVtUnknown && VT_BYREF == plat::kVtByRef);

namespace plat {
using win32::W;

namespace {
VARIANT* V(Variant* v) { return reinterpret_cast<VARIANT*>(v); }
const VARIANT* V(const Variant* v) { return reinterpret_cast<const VARIANT*>(v); }
Bstr B(BSTR s) { return reinterpret_cast<Bstr>(s); }
BSTR B(Bstr s) { return reinterpret_cast<BSTR>(s); }
}  // namespace

Bstr SysAllocString(const char16_t* text) { return B(::SysAllocString(W(text))); }
Bstr SysAllocStringLen(const char16_t* text, uint32_t length) { return B(::SysAllocStringLen(W(text), length)); }
uint32_t SysStringLen(Bstr s) { return ::SysStringLen(B(s)); }
void SysFreeString(Bstr s) { ::SysFreeString(B(s)); }

void VariantInit(Variant* v) { ::VariantInit(V(v)); }
HResult VariantClear(Variant* v) { return ::VariantClear(V(v)); }
HResult VariantCopy(Variant* dest, const Variant* src) { return ::VariantCopy(V(dest), const_cast<VARIANT*>(V(src))); }

}  // namespace plat
