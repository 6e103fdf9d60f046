// Win32 adapter of the file, pipe and standard-handle port: WriteFile.
#include <windows.h>

#include "tarv/platform/file.h"

namespace plat {

bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    DWORD n = 0;
    BOOL ok = ::WriteFile(file, data, size, &n, nullptr);
    if (written) *written = n;
    return ok != FALSE;
}

}  // namespace plat
