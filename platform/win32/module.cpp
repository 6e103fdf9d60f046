#include "tarv/platform/module.h"

#include <windows.h>

namespace plat {

Module LoadLibraryExW(const char16_t* path, uint32_t flags) {
    return ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(path), nullptr, flags);
}
void* GetProcAddress(Module module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}
bool FreeLibrary(Module module) { return ::FreeLibrary(static_cast<HMODULE>(module)) != FALSE; }
bool DisableThreadLibraryCalls(Module module) {
    return ::DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != FALSE;
}

}  // namespace plat
