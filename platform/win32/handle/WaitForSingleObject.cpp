// Win32 adapter of the handle port: WaitForSingleObject.
#include <windows.h>

#include "tarv/platform/handle.h"

namespace plat {

uint32_t WaitForSingleObject(Handle h, uint32_t milliseconds) { return ::WaitForSingleObject(h, milliseconds); }

}  // namespace plat
