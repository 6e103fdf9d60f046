// Win32 adapter of the OLE automation strings and variants.
#include <windows.h>
#include <oleauto.h>

#include <cstddef>

#include "tarv/platform/oleauto.h"
#include "adapt.h"

namespace plat {

static_assert(sizeof(Variant) == sizeof(VARIANT));
static_assert(offsetof(Variant, lVal) == offsetof(VARIANT, lVal));

namespace {
VARIANT* V(Variant* v) { return reinterpret_cast<VARIANT*>(v); }
const VARIANT* V(const Variant* v) { return reinterpret_cast<const VARIANT*>(v); }
Bstr B(BSTR s) { return reinterpret_cast<Bstr>(s); }
BSTR B(Bstr s) { return reinterpret_cast<BSTR>(s); }
}  // namespace

Bstr SysAllocString(const char16_t* text) { return B(::SysAllocString(win32::W(text))); }
Bstr SysAllocStringLen(const char16_t* text, uint32_t length) {
    return B(::SysAllocStringLen(win32::W(text), length));
}
uint32_t SysStringLen(Bstr s) { return ::SysStringLen(B(s)); }
void SysFreeString(Bstr s) { ::SysFreeString(B(s)); }

void VariantInit(Variant* v) { ::VariantInit(V(v)); }
HResult VariantClear(Variant* v) { return ::VariantClear(V(v)); }
HResult VariantCopy(Variant* dest, const Variant* src) {
    return ::VariantCopy(V(dest), const_cast<VARIANT*>(V(src)));
}

}  // namespace plat
