// Win32 adapter of the file, pipe and standard-handle port: CreateFileW.
#include <windows.h>

#include "tarv/platform/file.h"
#include "adapt.h"

namespace plat {
using win32::W;

Handle CreateFileW(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                   uint32_t flagsAndAttributes) {
    return ::CreateFileW(W(name), access, share, nullptr, creation, flagsAndAttributes, nullptr);
}

}  // namespace plat
