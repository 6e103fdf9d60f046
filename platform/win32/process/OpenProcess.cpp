// Win32 adapter of the process, command-line and token port: OpenProcess.
#include <windows.h>

#include "tarv/platform/process.h"

static_assert(plat::kProcessQueryInformation == PROCESS_QUERY_INFORMATION &&
              plat::kProcessQueryLimitedInformation == PROCESS_QUERY_LIMITED_INFORMATION &&
              plat::kProcessVmRead == PROCESS_VM_READ);

namespace plat {

Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) {
    return ::OpenProcess(access, inherit ? TRUE : FALSE, pid);
}

}  // namespace plat
