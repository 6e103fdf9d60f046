// Win32 adapter of the process, command-line and token port: OpenProcess.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) {
    return ::OpenProcess(access, inherit ? TRUE : FALSE, pid);
}

}  // namespace plat
