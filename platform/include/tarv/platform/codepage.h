// Text between UTF-16 and the code pages, as MultiByteToWideChar and
// WideCharToMultiByte behave (no flags, no default character arguments).
#pragma once

#include <cstdint>

namespace plat {

inline constexpr uint32_t kCpAcp = 0;
// The ANSI code page of the calling thread.
inline constexpr uint32_t kCpThreadAcp = 3;
inline constexpr uint32_t kCpUtf8 = 65001;

// length -1: up to and with the terminator. size 0: the units (or bytes)
// needed. 0 on failure (kErrorInsufficientBuffer when out is too small).
int32_t MultiByteToWideChar(uint32_t codePage, const char* text, int32_t length, char16_t* out,
                            int32_t size);
// Characters the code page lacks become '?'.
int32_t WideCharToMultiByte(uint32_t codePage, const char16_t* text, int32_t length, char* out,
                            int32_t size);
uint32_t GetACP();

}  // namespace plat
