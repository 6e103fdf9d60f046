// Win32 adapter of the file-and-folder port: CreateDirectoryW.
#include <windows.h>
#include <sddl.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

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

}  // namespace plat
