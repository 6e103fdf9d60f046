// Win32 adapter of the critical-section and last-error port: SetLastError.
#include <windows.h>

#include "tarv/platform/sync.h"

namespace plat {

void SetLastError(uint32_t error) { ::SetLastError(error); }

}  // namespace plat
