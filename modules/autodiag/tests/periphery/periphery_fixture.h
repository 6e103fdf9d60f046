// What the periphery's tests share.
#pragma once

#include <cstdint>

#include <tarv/platform/systemtime.h>

namespace autodiag {

inline plat::SystemTime Calendar(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                                 uint16_t minute = 0, uint16_t second = 0, uint16_t ms = 0) {
    plat::SystemTime t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return t;
}

}  // namespace autodiag
