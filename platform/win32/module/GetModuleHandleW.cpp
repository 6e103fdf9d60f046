// Win32 adapter of the module-loading port: GetModuleHandleW.
#include <windows.h>

#include "tarv/platform/module.h"
#include "adapt.h"

namespace plat {
using win32::W;

Module* GetModuleHandleW(const char16_t* name) { return reinterpret_cast<Module*>(::GetModuleHandleW(W(name))); }

}  // namespace plat
