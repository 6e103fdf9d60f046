// Win32 adapter of the OLE automation port: SysFreeString.
#include <windows.h>

#include "tarv/platform/oleauto.h"
#include "cast.h"

namespace plat {
using win32::B;

void SysFreeString(Bstr s) { ::SysFreeString(B(s)); }

}  // namespace plat
