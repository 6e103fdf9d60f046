// Win32 adapter of the file, pipe and standard-handle port.
#include <windows.h>

#include "tarv/platform/file.h"
#include "adapt.h"

namespace plat {
using win32::W;

Handle CreateFileW(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                   uint32_t flagsAndAttributes) {
    return ::CreateFileW(W(name), access, share, nullptr, creation, flagsAndAttributes, nullptr);
}
bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    DWORD n = 0;
    BOOL ok = ::WriteFile(file, data, size, &n, nullptr);
    if (written) *written = n;
    return ok != FALSE;
}
bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read) {
    DWORD n = 0;
    BOOL ok = ::ReadFile(file, data, size, &n, nullptr);
    if (read) *read = n;
    return ok != FALSE;
}
bool GetFileInformationByHandle(Handle file, FileInformation* info) {
    BY_HANDLE_FILE_INFORMATION i{};
    if (!::GetFileInformationByHandle(file, &i)) return false;
    info->attributes = i.dwFileAttributes;
    info->numberOfLinks = i.nNumberOfLinks;
    return true;
}
bool SetEndOfFile(Handle file) { return ::SetEndOfFile(file) != FALSE; }
Handle GetStdHandle(uint32_t which) { return ::GetStdHandle(which); }

}  // namespace plat
