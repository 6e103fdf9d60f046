// Win32 adapter of the named-mutex port.
#include <windows.h>

#include "tarv/platform/mutex.h"
#include "adapt.h"

namespace plat {
using win32::W;

Handle CreateMutexW(bool initialOwner, const char16_t* name) {
    return ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, W(name));
}
Handle OpenMutexW(uint32_t access, bool inherit, const char16_t* name) {
    return ::OpenMutexW(access, inherit ? TRUE : FALSE, W(name));
}
bool ReleaseMutex(Handle mutex) { return ::ReleaseMutex(mutex) != FALSE; }

}  // namespace plat
