// Simulated calendar conversions over the simulated wall clock; local time
// is the wall clock moved by an offset a test sets (0 at first).
#include <atomic>

#include "core.h"
#include "tarv/platform/systemtime.h"
#include "tarv/sim/systemtime.h"

namespace sim {
namespace {
std::atomic<int64_t> g_localOffset{0};
const bool g_reset = detail::OnReset([] { g_localOffset = 0; });
}  // namespace

void SetLocalTimeOffset(int64_t seconds) { g_localOffset = seconds; }

}  // namespace sim

namespace plat {

bool FileTimeToSystemTime(const FileTime* in, SystemTime* out) {
    const uint64_t v = (uint64_t(in->dwHighDateTime) << 32) | in->dwLowDateTime;
    if (v >> 63) return sim::detail::Fail(kErrorInvalidParameter);
    const uint64_t ms = v / 10000;
    int64_t days = int64_t(ms / 86400000);
    const uint64_t rest = ms % 86400000;
    // 1601-01-01 was a Monday.
    const uint16_t dayOfWeek = uint16_t((days + 1) % 7);
    // The civil date, counted in days since 0000-03-01 (1601-01-01 is day
    // 584694), so each leap day ends its year.
    const int64_t z = days + 584694;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    *out = SystemTime{uint16_t(year), uint16_t(month), dayOfWeek, uint16_t(day), uint16_t(rest / 3600000),
                      uint16_t(rest / 60000 % 60), uint16_t(rest / 1000 % 60), uint16_t(rest % 1000)};
    return true;
}

void GetLocalTime(SystemTime* out) {
    FileTime now;
    GetSystemTimeAsFileTime(&now);
    uint64_t v = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    v = uint64_t(int64_t(v) + sim::g_localOffset.load() * 10000000);
    FileTime local{uint32_t(v), uint32_t(v >> 32)};
    FileTimeToSystemTime(&local, out);
}

}  // namespace plat

namespace plat {

bool SystemTimeToFileTime(const SystemTime* in, FileTime* out) {
    const SystemTime& t = *in;
    auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > kDays[t.wMonth - 1] + (t.wMonth == 2 && leap(t.wYear) ? 1 : 0) || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999)
        return sim::detail::Fail(kErrorInvalidParameter);
    // Days since 1601-01-01 by the civil calendar (years counted from March).
    const int64_t y = int64_t(t.wYear) - (t.wMonth <= 2 ? 1 : 0);
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (t.wMonth + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + t.wDay - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 584694;
    const uint64_t v = (uint64_t(days) * 86400000 + uint64_t(t.wHour) * 3600000 + uint64_t(t.wMinute) * 60000 +
                        uint64_t(t.wSecond) * 1000 + t.wMilliseconds) * 10000;
    *out = FileTime{uint32_t(v), uint32_t(v >> 32)};
    return true;
}

}  // namespace plat
