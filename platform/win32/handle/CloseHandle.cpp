// Win32 adapter of the handle port: CloseHandle.
#include <windows.h>

#include "tarv/platform/handle.h"

namespace plat {

bool CloseHandle(Handle h) { return ::CloseHandle(h) != FALSE; }

}  // namespace plat
