// Files and folders by name, as GetFileAttributesW, DeleteFileW, MoveFileExW
// and CreateDirectoryW behave, and the Windows folder.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

inline constexpr uint32_t kMovefileReplaceExisting = 0x1;
inline constexpr uint32_t kMovefileWriteThrough = 0x8;

// kInvalidFileAttributes when absent, with the reason in GetLastError.
uint32_t GetFileAttributesW(const char16_t* path);
bool DeleteFileW(const char16_t* path);
bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags);
bool CreateDirectoryW(const char16_t* path);  // no security attributes
// The length without terminator, or the size needed (with it) when too
// small; 0 on failure.
uint32_t GetWindowsDirectoryW(char16_t* buffer, uint32_t size);

}  // namespace plat
