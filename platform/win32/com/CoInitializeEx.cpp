// Win32 adapter of the COM runtime port: CoInitializeEx.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"

namespace plat {

HResult CoInitializeEx(uint32_t coinit) { return ::CoInitializeEx(nullptr, coinit); }

}  // namespace plat
