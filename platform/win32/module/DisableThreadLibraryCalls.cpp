// Win32 adapter of the module-loading port: DisableThreadLibraryCalls.
#include <windows.h>

#include "tarv/platform/module.h"

namespace plat {

bool DisableThreadLibraryCalls(Module* module) {
    return ::DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(module)) != FALSE;
}

}  // namespace plat
