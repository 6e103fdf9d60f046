// Control API of the simulated system version. Native build only.
#pragma once

#include <cstdint>

namespace sim {

// What GetVersionExW and GetNativeSystemInfo answer. After Reset: Windows 7
// SP1, a workstation on an AMD64 processor. GetNativeSystemInfo is an export
// of kernel32 (HideSystemExport takes it away).
struct OsVersion {
    uint32_t major = 6;
    uint32_t minor = 1;
    uint32_t build = 7601;
    uint32_t platformId = 2;         // VER_PLATFORM_WIN32_NT
    uint16_t servicePackMajor = 1;
    uint8_t productType = 1;         // VER_NT_WORKSTATION
    uint16_t processorArchitecture = 9;
    bool extendedForm = true;        // false: the OSVERSIONINFOEXW form is refused
};
void SetOsVersion(const OsVersion& version);

}  // namespace sim
