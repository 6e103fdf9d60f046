// Win32 adapter of the process, command-line and token port: GetCurrentProcess.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

Handle GetCurrentProcess() { return ::GetCurrentProcess(); }

}  // namespace plat
