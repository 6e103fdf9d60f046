// Win32 adapter of the process, command-line and token port: OpenProcessToken.
#include <windows.h>

#include "tarv/platform/process.h"

static_assert(plat::kTokenQuery == TOKEN_QUERY && plat::kTokenAdjustPrivileges == TOKEN_ADJUST_PRIVILEGES);
static_assert(plat::kTokenRead == TOKEN_READ && plat::kTokenWrite == TOKEN_WRITE &&
              plat::kTokenExecute == TOKEN_EXECUTE && plat::kTokenAllAccess == TOKEN_ALL_ACCESS);

namespace plat {

bool OpenProcessToken(uint32_t access, Handle* token) {
    return ::OpenProcessToken(::GetCurrentProcess(), access, token) != FALSE;
}

}  // namespace plat
