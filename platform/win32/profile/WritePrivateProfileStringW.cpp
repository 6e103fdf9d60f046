// Win32 adapter of the profile-file port: WritePrivateProfileStringW.
#include <windows.h>

#include "tarv/platform/profile.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file) {
    return ::WritePrivateProfileStringW(W(section), W(key), W(value), W(file)) != FALSE;
}

}  // namespace plat
