// Win32 adapter of the clock port: GetTickCount.
#include <windows.h>

#include "tarv/platform/clock.h"

namespace plat {

uint32_t GetTickCount() { return ::GetTickCount(); }

}  // namespace plat
