// Registry operations as RegOpenKeyExW and its kin behave, on HKLM.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

struct RegKey;  // an open key (HKEY)
RegKey* const kHkeyLocalMachine = reinterpret_cast<RegKey*>(static_cast<uintptr_t>(0x80000002u));

inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
// What the generic rights (wintypes.h) grant on a key.
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyExecute = kKeyRead;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;
inline constexpr uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr uint32_t kRegOptionNonVolatile = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

// Each answers a Win32 error code (0 done).
uint32_t RegOpenKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access,
                       RegKey** out);
uint32_t RegCreateKeyExW(RegKey* root, const char16_t* subKey, uint32_t options, uint32_t access,
                         RegKey** out, uint32_t* disposition);
// data may be null to ask for the size; *size is in bytes in and out; a
// buffer too small gives kErrorMoreData with the needed size.
uint32_t RegQueryValueExW(RegKey* key, const char16_t* name, uint32_t* type, void* data,
                          uint32_t* size);
uint32_t RegSetValueExW(RegKey* key, const char16_t* name, uint32_t type, const void* data,
                        uint32_t size);
uint32_t RegCloseKey(RegKey* key);
// The same in the ANSI code page: names are narrow, and a string value is
// answered as narrow text (its size in bytes).
uint32_t RegOpenKeyExA(RegKey* root, const char* subKey, uint32_t options, uint32_t access,
                       RegKey** out);
uint32_t RegQueryValueExA(RegKey* key, const char* name, uint32_t* type, void* data,
                          uint32_t* size);

}  // namespace plat
