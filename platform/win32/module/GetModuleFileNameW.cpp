// Win32 adapter of the module-loading port: GetModuleFileNameW.
#include <windows.h>

#include "tarv/platform/module.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(nullptr, W(buffer), size);
}
uint32_t GetModuleFileNameW(Module* module, char16_t* buffer, uint32_t size) {
    return ::GetModuleFileNameW(reinterpret_cast<HMODULE>(module), W(buffer), size);
}

}  // namespace plat
