// Win32 adapter of the shell and message-box port: SHEmptyRecycleBinW.
#include <windows.h>
#include <shellapi.h>

#include "tarv/platform/shell.h"
#include "adapt.h"

namespace plat {
using win32::W;

HResult SHEmptyRecycleBinW(const char16_t* root, uint32_t flags) {
    return ::SHEmptyRecycleBinW(nullptr, W(root), flags);
}

}  // namespace plat
