// Win32 adapter of the process, command-line and token port: GetCommandLineW.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

const char16_t* GetCommandLineW() { return reinterpret_cast<const char16_t*>(::GetCommandLineW()); }

}  // namespace plat
