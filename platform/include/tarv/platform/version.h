// The system's version, as GetVersionExW and GetNativeSystemInfo answer.
// GetNativeSystemInfo is bound at run time from kernel32 (module.h); its type
// and record are here.
#pragma once

#include <cstdint>

#include "tarv/platform/wintypes.h"

namespace plat {

inline constexpr uint32_t kVerPlatformWin32Nt = 2;
inline constexpr uint8_t kVerNtWorkstation = 1;
inline constexpr uint8_t kVerNtDomainController = 2;
inline constexpr uint8_t kVerNtServer = 3;
inline constexpr uint16_t kProcessorArchitectureIntel = 0;
inline constexpr uint16_t kProcessorArchitectureAmd64 = 9;

// OSVERSIONINFOEXW, field for field; the plain OSVERSIONINFOW is its first
// 276 bytes. osVersionInfoSize says which of the two the caller hands in.
struct OsVersionInfoEx {
    uint32_t osVersionInfoSize;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    char16_t csdVersion[128];
    uint16_t servicePackMajor;
    uint16_t servicePackMinor;
    uint16_t suiteMask;
    uint8_t productType;
    uint8_t reserved;
};
inline constexpr uint32_t kOsVersionInfoSize = 276;
inline constexpr uint32_t kOsVersionInfoExSize = 284;
static_assert(sizeof(OsVersionInfoEx) == kOsVersionInfoExSize);

// Fills as many bytes of *info as its osVersionInfoSize names (276 or 284);
// false with the reason in GetLastError.
bool GetVersionExW(OsVersionInfoEx* info);

// SYSTEM_INFO, field for field.
struct SystemInfo {
    uint16_t processorArchitecture;
    uint16_t reserved;
    uint32_t pageSize;
    void* minimumApplicationAddress;
    void* maximumApplicationAddress;
    uintptr_t activeProcessorMask;
    uint32_t numberOfProcessors;
    uint32_t processorType;
    uint32_t allocationGranularity;
    uint16_t processorLevel;
    uint16_t processorRevision;
};
using GetNativeSystemInfoFn = void(TARV_WINAPI*)(SystemInfo* info);

}  // namespace plat
