// Win32 adapter of the file-and-folder port.
#include <windows.h>
#include <sddl.h>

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
bool CreateDirectoryW(const char16_t* path, const char16_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(W(sddl), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL ok = ::CreateDirectoryW(W(path), &attributes);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    ::SetLastError(error);
    return ok != FALSE;
}
bool CopyFileW(const char16_t* from, const char16_t* to, bool failIfExists) {
    return ::CopyFileW(W(from), W(to), failIfExists ? TRUE : FALSE) != FALSE;
}
bool FlushFileBuffers(Handle file) { return ::FlushFileBuffers(file) != FALSE; }
uint32_t GetWindowsDirectoryW(char16_t* buffer, uint32_t size) {
    return ::GetWindowsDirectoryW(W(buffer), size);
}
uint32_t GetLongPathNameW(const char16_t* path, char16_t* buffer, uint32_t size) {
    return ::GetLongPathNameW(W(path), W(buffer), size);
}

}  // namespace plat
