// Files, pipes and standard handles, as CreateFileW, ReadFile, WriteFile and
// GetStdHandle behave; their handles are closed through handle.h.
#pragma once

#include <cstdint>

#include "tarv/platform/handle.h"

namespace plat {

inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kFileShareRead = 0x1;
inline constexpr uint32_t kFileShareWrite = 0x2;
inline constexpr uint32_t kFileShareDelete = 0x4;
inline constexpr uint32_t kFileReadData = 0x0001;
inline constexpr uint32_t kFileWriteData = 0x0002;
// Appending access: every write goes to the end of the file.
inline constexpr uint32_t kFileAppendData = 0x0004;
// What the generic rights (wintypes.h) grant on a file.
inline constexpr uint32_t kFileGenericRead = 0x00120089u;
inline constexpr uint32_t kFileGenericWrite = 0x00120116u;
inline constexpr uint32_t kFileGenericExecute = 0x001200A0u;
inline constexpr uint32_t kFileAllAccess = 0x001F01FFu;
inline constexpr uint32_t kOpenAlways = 4;
// Opens a symbolic link or junction itself instead of what it names.
inline constexpr uint32_t kFileFlagOpenReparsePoint = 0x00200000u;
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;
// Flags of CreateFileW for a pipe client: the server learns who we are but
// may not act as us.
inline constexpr uint32_t kSecuritySqosPresent = 0x00100000u;
inline constexpr uint32_t kSecurityIdentification = 0x00010000u;
inline constexpr uint32_t kSecurityImpersonation = 0x00020000u;

inline constexpr uint32_t kStdOutputHandle = static_cast<uint32_t>(-11);

// Answers kInvalidHandle on failure, with the reason in GetLastError.
Handle CreateFileW(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                   uint32_t flagsAndAttributes);
bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written);
bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read);

// What GetFileInformationByHandle tells of an open file.
struct FileInformation {
    uint32_t attributes;
    uint32_t numberOfLinks;  // names of the file's data (hard links)
};
bool GetFileInformationByHandle(Handle file, FileInformation* info);
// The file ends where the handle's position is (at 0 for a handle just
// opened: the file is emptied); the handle needs write access.
bool SetEndOfFile(Handle file);
Handle GetStdHandle(uint32_t which);

}  // namespace plat
