// Win32 adapter of the process, command-line and token port: GetEnvironmentStringsW.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

char16_t* GetEnvironmentStringsW() { return reinterpret_cast<char16_t*>(::GetEnvironmentStringsW()); }

}  // namespace plat
