// Win32 adapter of the file-and-folder port: MoveFileExW.
#include <windows.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags) {
    return ::MoveFileExW(W(from), W(to), flags) != FALSE;
}

}  // namespace plat
