// Win32 adapter of the OLE automation port: VariantClear.
#include <windows.h>

#include "tarv/platform/oleauto.h"
#include "cast.h"

namespace plat {
using win32::V;

HResult VariantClear(Variant* v) { return ::VariantClear(V(v)); }

}  // namespace plat
