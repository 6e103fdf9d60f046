// Win32 adapter of the OLE automation port: SysAllocString.
#include <windows.h>

#include "tarv/platform/oleauto.h"
#include "adapt.h"
#include "cast.h"

namespace plat {
using win32::W;
using win32::B;

Bstr SysAllocString(const char16_t* text) { return B(::SysAllocString(W(text))); }

}  // namespace plat
