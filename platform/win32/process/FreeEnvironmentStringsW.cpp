// Win32 adapter of the process, command-line and token port: FreeEnvironmentStringsW.
#include <windows.h>

#include "tarv/platform/process.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool FreeEnvironmentStringsW(char16_t* block) { return ::FreeEnvironmentStringsW(W(block)) != FALSE; }

}  // namespace plat
