// Win32 adapter of the profile-file port.
#include <windows.h>

#include "tarv/platform/profile.h"
#include "adapt.h"

namespace plat {
using win32::W;

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* def,
                                  char16_t* buffer, uint32_t size, const char16_t* file) {
    return ::GetPrivateProfileStringW(W(section), W(key), W(def), W(buffer), size, W(file));
}
uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def,
                               const char16_t* file) {
    return ::GetPrivateProfileIntW(W(section), W(key), def, W(file));
}
bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file) {
    return ::WritePrivateProfileStringW(W(section), W(key), W(value), W(file)) != FALSE;
}
bool WritePrivateProfileStructW(const char16_t* section, const char16_t* key, const void* data,
                                uint32_t size, const char16_t* file) {
    return ::WritePrivateProfileStructW(W(section), W(key), const_cast<void*>(data), size, W(file)) != FALSE;
}
bool GetPrivateProfileStructW(const char16_t* section, const char16_t* key, void* data, uint32_t size,
                              const char16_t* file) {
    return ::GetPrivateProfileStructW(W(section), W(key), data, size, W(file)) != FALSE;
}

}  // namespace plat
