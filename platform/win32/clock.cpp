// Win32 adapter of the clock port.
#include <windows.h>

#include "tarv/platform/clock.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetTickCount() { return ::GetTickCount(); }
void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace plat
