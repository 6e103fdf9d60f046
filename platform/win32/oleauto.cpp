// Win32 adapter of the OLE automation strings and variants.
#include <windows.h>
#include <oleauto.h>

#include "tarv/platform/oleauto.h"
#include "adapt.h"

namespace plat {
using win32::W;

Bstr SysAllocString(const char16_t* text) { return reinterpret_cast<Bstr>(::SysAllocString(W(text))); }
Bstr SysAllocStringLen(const char16_t* text, uint32_t length) {
    return reinterpret_cast<Bstr>(::SysAllocStringLen(W(text), length));
}
uint32_t SysStringLen(Bstr s) { return ::SysStringLen(reinterpret_cast<BSTR>(s)); }
void SysFreeString(Bstr s) { ::SysFreeString(reinterpret_cast<BSTR>(s)); }
void VariantInit(Variant* v) { ::VariantInit(reinterpret_cast<VARIANTARG*>(v)); }
HResult VariantClear(Variant* v) { return ::VariantClear(reinterpret_cast<VARIANTARG*>(v)); }
HResult VariantCopy(Variant* dest, const Variant* src) {
    return ::VariantCopy(reinterpret_cast<VARIANTARG*>(dest), reinterpret_cast<VARIANTARG*>(const_cast<Variant*>(src)));
}

}  // namespace plat
