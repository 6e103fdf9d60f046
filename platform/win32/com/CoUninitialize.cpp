// Win32 adapter of the COM runtime port: CoUninitialize.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"

namespace plat {

void CoUninitialize() { ::CoUninitialize(); }

}  // namespace plat
