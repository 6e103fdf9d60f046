// Files and folders by name, as GetFileAttributesW, DeleteFileW, MoveFileExW
// and CreateDirectoryW behave, and the Windows folder.
#pragma once

#include <cstdint>

#include "tarv/platform/handle.h"

namespace plat {

// CreateFileW's creation dispositions (file.h has kOpenExisting).
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

inline constexpr uint32_t kMovefileReplaceExisting = 0x1;
inline constexpr uint32_t kMovefileWriteThrough = 0x8;
// With to null: the file is deleted at the next restart.
inline constexpr uint32_t kMovefileDelayUntilReboot = 0x4;

// kInvalidFileAttributes when absent, with the reason in GetLastError.
uint32_t GetFileAttributesW(const char16_t* path);
bool DeleteFileW(const char16_t* path);
bool MoveFileExW(const char16_t* from, const char16_t* to, uint32_t flags);
bool CreateDirectoryW(const char16_t* path);  // no security attributes
// CreateDirectoryW with the security descriptor that the SDDL text
// describes (ConvertStringSecurityDescriptorToSecurityDescriptorW): fails,
// as CreateDirectoryW does, when the folder exists already.
bool CreateDirectoryW(const char16_t* path, const char16_t* sddl);
// CopyFileW(from, to, failIfExists).
bool CopyFileW(const char16_t* from, const char16_t* to, bool failIfExists);
// Writes what the file's buffers hold to the disk.
bool FlushFileBuffers(Handle file);
// The length without terminator, or the size needed (with it) when too
// small; 0 on failure.
uint32_t GetWindowsDirectoryW(char16_t* buffer, uint32_t size);
// GetLongPathNameW(path, buffer, size): the path with each short (8.3)
// name in it replaced by the long one; answers as GetWindowsDirectoryW
// does, 0 when the path does not exist.
uint32_t GetLongPathNameW(const char16_t* path, char16_t* buffer, uint32_t size);

}  // namespace plat
