// Win32 adapter of the named-mutex port: OpenMutexW.
#include <windows.h>

#include "tarv/platform/mutex.h"
#include "adapt.h"

namespace plat {
using win32::W;

Handle OpenMutexW(uint32_t access, bool inherit, const char16_t* name) {
    return ::OpenMutexW(access, inherit ? TRUE : FALSE, W(name));
}

}  // namespace plat
