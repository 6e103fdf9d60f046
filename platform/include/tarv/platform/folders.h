// Known folders and the temporary folder, as SHGetFolderPathW,
// SHGetFolderPathA and GetTempPathW behave.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

inline constexpr uint32_t kMaxPath = 260;
inline constexpr int32_t kCsidlCommonAppData = 0x23;
inline constexpr uint32_t kShgfpTypeCurrent = 0;

// SHGetFolderPathW(no window, csidl, no token, flags, path): path holds
// kMaxPath units. S_OK, or a failure HRESULT with path untouched.
HResult SHGetFolderPathW(int32_t csidl, uint32_t flags, char16_t* path);
// The same in the ANSI code page; path holds kMaxPath bytes.
HResult SHGetFolderPathA(int32_t csidl, uint32_t flags, char* path);
// GetTempPathW: the folder with its trailing separator. Answers its length
// without terminator, the size needed (with it) when size is too small, 0
// on failure.
uint32_t GetTempPathW(uint32_t size, char16_t* buffer);

}  // namespace plat
