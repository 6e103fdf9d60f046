// Win32 adapter of the file-and-folder port: CopyFileW.
#include <windows.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool CopyFileW(const char16_t* from, const char16_t* to, bool failIfExists) {
    return ::CopyFileW(W(from), W(to), failIfExists ? TRUE : FALSE) != FALSE;
}

}  // namespace plat
