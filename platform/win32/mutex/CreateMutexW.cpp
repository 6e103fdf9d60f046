// Win32 adapter of the named-mutex port: CreateMutexW.
#include <windows.h>

#include "tarv/platform/mutex.h"
#include "adapt.h"

namespace plat {
using win32::W;

Handle CreateMutexW(bool initialOwner, const char16_t* name) {
    return ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, W(name));
}

}  // namespace plat
