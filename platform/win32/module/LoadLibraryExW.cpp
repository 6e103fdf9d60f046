// Win32 adapter of the module-loading port: LoadLibraryExW.
#include <windows.h>

#include "tarv/platform/module.h"
#include "adapt.h"

namespace plat {
using win32::W;

Module* LoadLibraryExW(const char16_t* path, uint32_t flags) {
    return reinterpret_cast<Module*>(::LoadLibraryExW(W(path), nullptr, flags));
}

}  // namespace plat
