// Win32 adapter of the critical-section and last-error port: GetLastError.
#include <windows.h>

#include "tarv/platform/sync.h"

namespace plat {

uint32_t GetLastError() { return ::GetLastError(); }

}  // namespace plat
