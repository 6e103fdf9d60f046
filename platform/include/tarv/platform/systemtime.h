// Calendar times as SYSTEMTIME carries them, and the conversions of
// FileTimeToSystemTime and GetLocalTime.
#pragma once

#include <cstdint>

#include "tarv/platform/time.h"

namespace plat {

struct SystemTime {  // SYSTEMTIME
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;  // 0 Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SystemTime) == 16);

// False for a time with the top bit set.
bool FileTimeToSystemTime(const FileTime* in, SystemTime* out);
void GetLocalTime(SystemTime* out);
// False, with kErrorInvalidParameter, for a date or time out of range (day
// beyond its month, hour 24, year before 1601, ...).
bool SystemTimeToFileTime(const SystemTime* in, FileTime* out);

}  // namespace plat
