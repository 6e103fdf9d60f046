// Win32 adapter of the file-and-folder port: GetLongPathNameW.
#include <windows.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetLongPathNameW(const char16_t* path, char16_t* buffer, uint32_t size) {
    return ::GetLongPathNameW(W(path), W(buffer), size);
}

}  // namespace plat
