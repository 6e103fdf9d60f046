// Win32 adapter of the file-and-folder port: GetFileAttributesW.
#include <windows.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetFileAttributesW(const char16_t* path) { return ::GetFileAttributesW(W(path)); }

}  // namespace plat
