// Win32 adapter of the system-version port: GetSystemMetrics.
#include <windows.h>

#include "tarv/platform/sysinfo.h"

namespace plat {

int32_t GetSystemMetrics(int32_t index) { return ::GetSystemMetrics(index); }

}  // namespace plat
