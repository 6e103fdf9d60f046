// Win32 adapter of the process, command-line and token port: OpenProcessToken.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

bool OpenProcessToken(uint32_t access, Handle* token) {
    return ::OpenProcessToken(::GetCurrentProcess(), access, token) != FALSE;
}

}  // namespace plat
