// Win32 adapter of the volume port: GetLogicalDriveStringsW.
#include <windows.h>

#include "tarv/platform/volume.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetLogicalDriveStringsW(uint32_t size, char16_t* buffer) { return ::GetLogicalDriveStringsW(size, W(buffer)); }

}  // namespace plat
