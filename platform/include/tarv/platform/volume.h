// Volumes as GetLogicalDriveStringsW and its kin behave.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

inline constexpr uint32_t kDriveFixed = 3;

// Answers the units written (without the last terminator), or the size
// needed (with it) when the buffer is too small; 0 on failure.
uint32_t GetLogicalDriveStringsW(uint32_t size, char16_t* buffer);
uint32_t GetDriveTypeW(const char16_t* root);
// GetVolumeInformationW asking only for the file-system name.
bool GetVolumeInformationW(const char16_t* root, char16_t* fsName, uint32_t fsNameSize);
// Units stored (with terminators), 0 on failure.
uint32_t QueryDosDeviceW(const char16_t* deviceName, char16_t* target, uint32_t size);
bool GetDiskFreeSpaceExW(const char16_t* root, uint64_t* freeToCaller, uint64_t* total,
                         uint64_t* totalFree);

}  // namespace plat
