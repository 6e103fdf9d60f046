// Win32 adapter of the file-and-folder port: DeleteFileW.
#include <windows.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool DeleteFileW(const char16_t* path) { return ::DeleteFileW(W(path)) != FALSE; }

}  // namespace plat
