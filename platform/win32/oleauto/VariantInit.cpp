// Win32 adapter of the OLE automation port: VariantInit.
#include <windows.h>

#include "tarv/platform/oleauto.h"
#include "cast.h"

namespace plat {
using win32::V;

void VariantInit(Variant* v) { ::VariantInit(V(v)); }

}  // namespace plat
