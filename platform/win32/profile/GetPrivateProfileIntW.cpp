// Win32 adapter of the profile-file port: GetPrivateProfileIntW.
#include <windows.h>

#include "tarv/platform/profile.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def,
                               const char16_t* file) {
    return ::GetPrivateProfileIntW(W(section), W(key), def, W(file));
}

}  // namespace plat
