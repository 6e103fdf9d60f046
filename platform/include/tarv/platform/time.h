// The system's wall clock, as GetSystemTimeAsFileTime gives it: UTC in
// 100-nanosecond units since 1601-01-01.
#pragma once

#include <cstdint>

namespace plat {

struct FileTime {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

void GetSystemTimeAsFileTime(FileTime* out);

// FILETIME of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Whole seconds since 1970-01-01 UTC (what the C library's 64-bit time
// answers), rounded toward minus infinity for times before 1970.
inline int64_t UnixSecondsFromFileTime(const FileTime& ft) {
    const uint64_t v = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (v >= kFileTimeUnixEpoch) {
        return int64_t((v - kFileTimeUnixEpoch) / 10000000u);
    }
    return -int64_t((kFileTimeUnixEpoch - v + 9999999u) / 10000000u);
}

}  // namespace plat
