// Win32 adapter of the named-mutex port: ReleaseMutex.
#include <windows.h>

#include "tarv/platform/mutex.h"

namespace plat {

bool ReleaseMutex(Handle mutex) { return ::ReleaseMutex(mutex) != FALSE; }

}  // namespace plat
