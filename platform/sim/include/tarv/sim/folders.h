// Control API of the simulated known folders and temporary folder. Native
// build only. Each folder answered exists on the simulated disk.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// What SHGetFolderPathW answers for csidl (C:\ProgramData for the common
// application-data folder at first); an empty path makes it fail.
void SetKnownFolder(int32_t csidl, const std::u16string& path);
// What GetTempPathW answers (C:\Windows\Temp\ at first), with its separator.
void SetTempPath(const std::u16string& path);

}  // namespace sim
