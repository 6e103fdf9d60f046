// Win32 adapter of the profile-file port: GetPrivateProfileStringW.
#include <windows.h>

#include "tarv/platform/profile.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* def,
                                  char16_t* buffer, uint32_t size, const char16_t* file) {
    return ::GetPrivateProfileStringW(W(section), W(key), W(def), W(buffer), size, W(file));
}

}  // namespace plat
