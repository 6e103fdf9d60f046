// Win32 adapter of the process, command-line and token port: GetCurrentProcessId.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace plat
