// Win32 adapter of the process, command-line and token port: GetExitCodeProcess.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

bool GetExitCodeProcess(Handle process, uint32_t* exitCode) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return false;
    *exitCode = code;
    return true;
}

}  // namespace plat
