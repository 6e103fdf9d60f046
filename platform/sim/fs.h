// The simulated disk, shared by the ports that keep files on it (files and
// folders, profile files). Paths compare without regard to case; '/' counts
// as '\'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarv/platform/file.h"

#include "tarv/platform/wintypes.h"

namespace sim::detail {

// The bytes of a file, or nullopt when there is no such file.
std::optional<std::string> ReadDiskFile(std::u16string_view path);
// Replaces (or creates) the file whole; a Win32 error code, 0 done (a
// missing folder: path not found).
uint32_t WriteDiskFile(std::u16string_view path, std::string bytes);
bool DiskFolderExists(std::u16string_view path);

// Open handles on a disk file share it as CreateFileW's share mode says:
// 0 when a new use of the file with this access (GENERIC_READ,
// GENERIC_WRITE or DELETE bits) and share mode fits every open handle,
// else kErrorSharingViolation.
uint32_t CheckShare(std::u16string_view path, uint32_t access, uint32_t share);
// An open handle's use of the file, and its end.
void AddOpen(std::u16string_view path, uint32_t access, uint32_t share);
void RemoveOpen(std::u16string_view path, uint32_t access, uint32_t share);

struct HandleObject;
// CreateFileW of a file on the disk (a name that is not a pipe's).
// Opened with the share mode, as CheckShare says; the handle's use ends with it.
plat::Handle OpenDiskFile(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                          uint32_t flags);
// WriteFile and ReadFile of a disk file's handle; nullopt for another handle.
std::optional<bool> WriteDiskHandle(HandleObject* h, const void* data, uint32_t size, uint32_t* written);
std::optional<bool> ReadDiskHandle(HandleObject* h, void* data, uint32_t size, uint32_t* read);
std::optional<bool> DiskHandleInformation(HandleObject* h, plat::FileInformation* info);
// SetEndOfFile of a disk file's handle: the file ends at the handle's position.
std::optional<bool> SetEndOfDiskHandle(HandleObject* h);

}  // namespace sim::detail
