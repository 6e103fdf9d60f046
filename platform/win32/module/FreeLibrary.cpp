// Win32 adapter of the module-loading port: FreeLibrary.
#include <windows.h>

#include "tarv/platform/module.h"

namespace plat {

bool FreeLibrary(Module* module) { return ::FreeLibrary(reinterpret_cast<HMODULE>(module)) != FALSE; }

}  // namespace plat
