// Loading libraries at run time, as LoadLibraryExW, GetProcAddress and
// FreeLibrary do.
#pragma once

#include <cstdint>

namespace plat {

using Module = void*;

constexpr uint32_t LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008u;

constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;

// path: a file name, NUL-terminated UTF-16; null on failure with the last
// error set.
Module LoadLibraryExW(const char16_t* path, uint32_t flags);

// name: an exported name, or an ordinal in the low word with the high bits
// zero (MAKEINTRESOURCEA). Null with ERROR_PROC_NOT_FOUND when absent.
void* GetProcAddress(Module module, const char* name);
inline const char* Ordinal(uint16_t ordinal) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(ordinal));
}

bool FreeLibrary(Module module);

// A library's own instance: no thread attach and detach notifications.
bool DisableThreadLibraryCalls(Module module);

}  // namespace plat
