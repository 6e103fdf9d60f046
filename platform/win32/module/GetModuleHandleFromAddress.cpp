// Win32 adapter of the module-loading port: GetModuleHandleFromAddress.
#include <windows.h>

#include "tarv/platform/module.h"

namespace plat {

Module* GetModuleHandleFromAddress(const void* address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return reinterpret_cast<Module*>(module);
}

}  // namespace plat
