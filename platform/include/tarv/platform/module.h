// Module loading as LoadLibraryExW, GetProcAddress and FreeLibrary behave.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

struct Module;  // HMODULE

inline constexpr uint32_t kLoadWithAlteredSearchPath = 0x8;

// Null on failure, with the reason in GetLastError.
Module* LoadLibraryExW(const char16_t* path, uint32_t flags);
// name: an exported name, or an ordinal in the low word with the high bits
// zero (see Ordinal). Null with kErrorProcNotFound when absent.
void* GetProcAddress(Module* module, const char* name);
inline const char* Ordinal(uint16_t ordinal) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(ordinal));
}
bool FreeLibrary(Module* module);
// A library's own instance: no thread attach and detach notifications.
bool DisableThreadLibraryCalls(Module* module);
// Answers the length without terminator, or the size needed when too small.
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size);
// GetModuleFileNameW(null: this program); answers size (and
// kErrorInsufficientBuffer) when the path was cut.
uint32_t GetModuleFileNameW(char16_t* buffer, uint32_t size);
// The same for a loaded module (null: this program).
uint32_t GetModuleFileNameW(Module* module, char16_t* buffer, uint32_t size);
// GetModuleHandleW: a module the process has loaded, by file name (".dll"
// assumed without an extension); no reference is taken, so it is never freed.
// Null with kErrorModNotFound when none.
Module* GetModuleHandleW(const char16_t* name);
// GetModuleHandleExW(from address, unchanged reference count): the loaded
// module that holds the address; null when none.
Module* GetModuleHandleFromAddress(const void* address);

}  // namespace plat
