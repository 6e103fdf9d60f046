// Win32 adapter of the known-folder port: SHGetFolderPathA.
#include <windows.h>
#include <shlobj.h>

#include "tarv/platform/folders.h"

namespace plat {

HResult SHGetFolderPathA(int32_t csidl, uint32_t flags, char* path) {
    return ::SHGetFolderPathA(nullptr, csidl, nullptr, flags, path);
}

}  // namespace plat
