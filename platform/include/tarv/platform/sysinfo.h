// The system's version, as GetVersionExW with OSVERSIONINFOEXW gives it.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr uint8_t kVerNtWorkstation = 1;

struct OsVersion {
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint16_t servicePackMajor;
    uint16_t servicePackMinor;
    uint8_t productType;  // kVerNtWorkstation, 2 domain controller, 3 server
};

bool GetVersionExW(OsVersion* out);

inline constexpr int32_t kSmCleanBoot = 67;
// GetSystemMetrics(index); 0 for an unknown index.
int32_t GetSystemMetrics(int32_t index);

}  // namespace plat
