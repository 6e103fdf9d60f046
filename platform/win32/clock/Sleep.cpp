// Win32 adapter of the clock port: Sleep.
#include <windows.h>

#include "tarv/platform/clock.h"

namespace plat {

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace plat
