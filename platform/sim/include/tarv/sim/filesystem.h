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
std::optional<std::string> FileBytes(const std::u16string& path);
void RemoveFile(const std::u16string& path);
// Names (lower case) of the files in a folder.
std::vector<std::u16string> FilesIn(const std::u16string& folder);
// What GetWindowsDirectoryW answers (C:\Windows at first); the folder is made.
void SetWindowsDirectory(const std::u16string& path);

}  // namespace sim
