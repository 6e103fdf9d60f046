// Win32 adapter of the file, pipe and standard-handle port: ReadFile.
#include <windows.h>

#include "tarv/platform/file.h"

namespace plat {

bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read) {
    DWORD n = 0;
    BOOL ok = ::ReadFile(file, data, size, &n, nullptr);
    if (read) *read = n;
    return ok != FALSE;
}

}  // namespace plat
