// Win32 adapter of the process, command-line and token port: GetModuleBaseNameW.
#include <windows.h>
#include <psapi.h>

#include "tarv/platform/process.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetModuleBaseNameW(Handle process, char16_t* buffer, uint32_t size) {
    return ::GetModuleBaseNameW(process, nullptr, W(buffer), size);
}

}  // namespace plat
