// Win32 adapter of the handle port.
#include <windows.h>

#include "tarv/platform/handle.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool CloseHandle(Handle h) { return ::CloseHandle(h) != FALSE; }
uint32_t WaitForSingleObject(Handle h, uint32_t milliseconds) { return ::WaitForSingleObject(h, milliseconds); }

}  // namespace plat
