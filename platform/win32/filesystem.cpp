// Win32 adapter of the file-and-folder port.
#include <windows.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetFileAttributesW(const char16_t* path) { return ::GetFileAttributesW(W(path)); }
bool DeleteFileW(const char16_t* path) { return ::DeleteFileW(W(path)) != FALSE; }
bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags) {
    return ::MoveFileExW(W(from), W(to), flags) != FALSE;
}
bool CreateDirectoryW(const char16_t* path) { return ::CreateDirectoryW(W(path), nullptr) != FALSE; }
uint32_t GetWindowsDirectoryW(char16_t* buffer, uint32_t size) {
    return ::GetWindowsDirectoryW(W(buffer), size);
}

}  // namespace plat
