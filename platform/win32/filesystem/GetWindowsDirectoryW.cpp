// Win32 adapter of the file-and-folder port: GetWindowsDirectoryW.
#include <windows.h>

#include "tarv/platform/filesystem.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetWindowsDirectoryW(char16_t* buffer, uint32_t size) {
    return ::GetWindowsDirectoryW(W(buffer), size);
}

}  // namespace plat
