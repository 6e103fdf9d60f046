// Win32 adapter of the known-folder port.
#include <windows.h>
#include <shlobj.h>

#include "tarv/platform/folders.h"
#include "adapt.h"

namespace plat {
using win32::W;

HResult SHGetFolderPathW(int32_t csidl, uint32_t flags, char16_t* path) {
    return ::SHGetFolderPathW(nullptr, csidl, nullptr, flags, W(path));
}
HResult SHGetFolderPathA(int32_t csidl, uint32_t flags, char* path) {
    return ::SHGetFolderPathA(nullptr, csidl, nullptr, flags, path);
}
uint32_t GetTempPathW(uint32_t size, char16_t* buffer) { return ::GetTempPathW(size, W(buffer)); }

}  // namespace plat
