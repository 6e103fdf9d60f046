// Win32 adapter of the profile-file port: GetPrivateProfileStructW.
#include <windows.h>

#include "tarv/platform/profile.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool GetPrivateProfileStructW(const char16_t* section, const char16_t* key, void* data, uint32_t size,
                              const char16_t* file) {
    return ::GetPrivateProfileStructW(W(section), W(key), data, size, W(file)) != FALSE;
}

}  // namespace plat
