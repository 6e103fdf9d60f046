// Win32 adapter of the process-counter port: GetProcessTimes.
#include <windows.h>

#include "tarv/platform/processinfo.h"

namespace plat {

bool GetProcessTimes(Handle process, FileTime* creation, FileTime* exit, FileTime* kernel, FileTime* user) {
    return ::GetProcessTimes(process, reinterpret_cast<FILETIME*>(creation), reinterpret_cast<FILETIME*>(exit),
                             reinterpret_cast<FILETIME*>(kernel), reinterpret_cast<FILETIME*>(user)) != FALSE;
}

}  // namespace plat
