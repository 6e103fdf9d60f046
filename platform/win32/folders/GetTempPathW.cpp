// Win32 adapter of the known-folder port: GetTempPathW.
#include <windows.h>

#include "tarv/platform/folders.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetTempPathW(uint32_t size, char16_t* buffer) { return ::GetTempPathW(size, W(buffer)); }

}  // namespace plat
