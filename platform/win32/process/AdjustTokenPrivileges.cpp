// Win32 adapter of the process, command-line and token port: AdjustTokenPrivileges.
#include <windows.h>

#include "tarv/platform/process.h"

namespace plat {

bool AdjustTokenPrivileges(Handle token, const Luid& luid, uint32_t attributes) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid.LowPart = luid.lowPart;
    tp.Privileges[0].Luid.HighPart = luid.highPart;
    tp.Privileges[0].Attributes = attributes;
    return ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) != FALSE;
}

}  // namespace plat
