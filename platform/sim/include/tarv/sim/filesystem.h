// Control API of the simulated disk. Native build only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

// A folder and every folder above it.
void AddDirectory(const std::u16string& path);
// A file with these bytes; its folders are made as needed.
void SetFile(const std::u16string& path, std::string bytes);
// Through links, as a reader of the name sees it.
std::optional<std::string> FileBytes(const std::u16string& path);
// A symbolic link named `link` to `target` (which need not exist): opened
// without kFileFlagOpenReparsePoint it is followed. A hard link is another
// name of an existing file's data. Deleting or replacing the name leaves
// what it named.
void SetSymbolicLink(const std::u16string& link, const std::u16string& target);
void SetHardLink(const std::u16string& link, const std::u16string& existing);
bool IsLink(const std::u16string& path);
// A folder (made as needed) that is a junction: its attributes say reparse point.
void SetFolderReparsePoint(const std::u16string& folder);
void RemoveFile(const std::u16string& path);
// Names (lower case) of the files in a folder.
std::vector<std::u16string> FilesIn(const std::u16string& folder);
// The SDDL text a folder was created with (CreateDirectoryW with a
// descriptor); nullopt for a folder made without one.
std::optional<std::u16string> FolderSecurity(const std::u16string& path);
// A standard user (not the process) writes the file: refused
// (kErrorAccessDenied) in a folder whose descriptor keeps users out, and
// (kErrorSharingViolation) while a handle on it denies writing; else the
// file is replaced. Answers the Win32 error, 0 done.
uint32_t WriteFileAsUser(const std::u16string& path, std::string bytes);
// Files MoveFileExW was asked to delete at the next restart, in order.
std::vector<std::u16string> PendingDeletes();
// Handles open on the file (CreateFileW on the disk).
int32_t OpenFileHandles(const std::u16string& path);
// What GetWindowsDirectoryW answers (C:\Windows at first); the folder is made.
void SetWindowsDirectory(const std::u16string& path);
// The short (8.3) name of the file or folder at path (its last part), as
// GetLongPathNameW reads it back.
void SetShortName(const std::u16string& path, const std::u16string& shortName);

}  // namespace sim
