// Shell light-weight helpers, as SHGetValueA and PathAppendW behave.
#pragma once

#include <cstdint>

#include "tarv/platform/registry.h"

namespace plat {

// A value of subKey under root in the ANSI code page: *size in bytes in and
// out; kErrorMoreData (with the size needed) when it does not fit; a
// Win32 error code, 0 done.
uint32_t SHGetValueA(RegKey* root, const char* subKey, const char* value, uint32_t* type, void* data,
                     uint32_t* size);
// Joins more to path (a buffer of 260 characters) with one backslash; false
// when the result would not fit.
bool PathAppendW(char16_t* path, const char16_t* more);

}  // namespace plat
