// Win32 adapter of the process, command-line and token port: LocalFree.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

void LocalFree(void* p) { ::LocalFree(p); }

}  // namespace plat
