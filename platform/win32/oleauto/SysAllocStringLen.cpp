// Win32 adapter of the OLE automation port: SysAllocStringLen.
#include <windows.h>

#include "tarv/platform/oleauto.h"
#include "adapt.h"
#include "cast.h"

namespace plat {
using win32::W;
using win32::B;

Bstr SysAllocStringLen(const char16_t* text, uint32_t length) { return B(::SysAllocStringLen(W(text), length)); }

}  // namespace plat
