// Win32 adapter of the OLE automation port: SysStringLen.
#include <windows.h>

#include "tarv/platform/oleauto.h"
#include "cast.h"

namespace plat {
using win32::B;

uint32_t SysStringLen(Bstr s) { return ::SysStringLen(B(s)); }

}  // namespace plat
