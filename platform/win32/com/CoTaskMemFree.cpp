// Win32 adapter of the COM runtime port: CoTaskMemFree.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"

namespace plat {

void CoTaskMemFree(void* p) { ::CoTaskMemFree(p); }

}  // namespace plat
