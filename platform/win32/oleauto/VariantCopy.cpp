// Win32 adapter of the OLE automation port: VariantCopy.
#include <windows.h>

#include "tarv/platform/oleauto.h"
#include "cast.h"

namespace plat {
using win32::V;

HResult VariantCopy(Variant* dest, const Variant* src) { return ::VariantCopy(V(dest), const_cast<VARIANT*>(V(src))); }

}  // namespace plat
