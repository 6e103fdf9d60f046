// Win32 adapter of the volume port: GetDriveTypeW.
#include <windows.h>

#include "tarv/platform/volume.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetDriveTypeW(const char16_t* root) { return ::GetDriveTypeW(W(root)); }

}  // namespace plat
