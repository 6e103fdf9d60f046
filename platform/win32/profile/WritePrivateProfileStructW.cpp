// Win32 adapter of the profile-file port: WritePrivateProfileStructW.
#include <windows.h>

#include "tarv/platform/profile.h"
#include "adapt.h"

namespace plat {
using win32::W;

bool WritePrivateProfileStructW(const char16_t* section, const char16_t* key, const void* data,
                                uint32_t size, const char16_t* file) {
    return ::WritePrivateProfileStructW(W(section), W(key), const_cast<void*>(data), size, W(file)) != FALSE;
}

}  // namespace plat
