// Win32 adapter of the COM runtime port: CoInitialize.
#include <windows.h>
#include <objbase.h>

#include "tarv/platform/com.h"

namespace plat {

HResult CoInitialize() { return ::CoInitialize(nullptr); }

}  // namespace plat
