// The simulated disk, shared by the ports that keep files on it (files and
// folders, profile files). Paths compare without regard to case; '/' counts
// as '\'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::detail {

// The bytes of a file, or nullopt when there is no such file.
std::optional<std::string> ReadDiskFile(std::u16string_view path);
// Replaces (or creates) the file whole; a Win32 error code, 0 done (a
// missing folder: path not found).
uint32_t WriteDiskFile(std::u16string_view path, std::string bytes);
bool DiskFolderExists(std::u16string_view path);

}  // namespace sim::detail
