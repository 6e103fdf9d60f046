// Win32 adapter of the named-mutex port: OpenMutexW.
#include <windows.h>

#include "tarv/platform/mutex.h"
#include "adapt.h"

static_assert(plat::kMutantQueryState == MUTANT_QUERY_STATE && plat::kMutexModifyState == MUTEX_MODIFY_STATE &&
              plat::kMutexAllAccess == MUTEX_ALL_ACCESS);

namespace plat {
using win32::W;

Handle OpenMutexW(uint32_t access, bool inherit, const char16_t* name) {
    return ::OpenMutexW(access, inherit ? TRUE : FALSE, W(name));
}

}  // namespace plat
