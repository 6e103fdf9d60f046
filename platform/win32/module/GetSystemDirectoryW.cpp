// Win32 adapter of the module-loading port: GetSystemDirectoryW.
#include <windows.h>

#include "tarv/platform/module.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) { return ::GetSystemDirectoryW(W(buffer), size); }

}  // namespace plat
