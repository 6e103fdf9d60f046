// Win32 adapter of the module-loading port: GetProcAddress.
#include <windows.h>

#include "tarv/platform/module.h"

namespace plat {

void* GetProcAddress(Module* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

}  // namespace plat
