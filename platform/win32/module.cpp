// Win32 adapter of the module-loading port.
#include <windows.h>

#include "tarv/platform/module.h"
#include "adapt.h"

namespace plat {
using win32::W;

Module* LoadLibraryExW(const char16_t* path, uint32_t flags) {
    return reinterpret_cast<Module*>(::LoadLibraryExW(W(path), nullptr, flags));
}
void* GetProcAddress(Module* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}
bool FreeLibrary(Module* module) { return ::FreeLibrary(reinterpret_cast<HMODULE>(module)) != FALSE; }
Module* GetModuleHandleW(const char16_t* name) { return reinterpret_cast<Module*>(::GetModuleHandleW(W(name))); }
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) { return ::GetSystemDirectoryW(W(buffer), size); }
uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(nullptr, W(buffer), size);
}
uint32_t GetModuleFileNameW(Module* module, char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(reinterpret_cast<HMODULE>(module), W(buffer), size);
}
Module* GetModuleHandleFromAddress(const void* address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return reinterpret_cast<Module*>(module);
}

bool DisableThreadLibraryCalls(Module* module) {
    return ::DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(module)) != FALSE;
}

}  // namespace plat
