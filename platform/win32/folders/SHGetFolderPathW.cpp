// Win32 adapter of the known-folder port: SHGetFolderPathW.
#include <windows.h>
#include <shlobj.h>

#include "tarv/platform/folders.h"
#include "adapt.h"

namespace plat {
using win32::W;

HResult SHGetFolderPathW(int32_t csidl, uint32_t flags, char16_t* path) {
    return ::SHGetFolderPathW(nullptr, csidl, nullptr, flags, W(path));
}

}  // namespace plat
