#include "tarv/platform/time.h"

#include <atomic>
#include <chrono>

#include "tarv/sim/time.h"

namespace {
// 100-ns units since 1601 while set; 0 while following the machine.
std::atomic<uint64_t> g_fixed{0};
}  // namespace

namespace plat {

void GetSystemTimeAsFileTime(FileTime* out) {
    uint64_t v = g_fixed.load();
    if (v == 0) {
        const auto since1970 = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
            std::chrono::system_clock::now().time_since_epoch());
        v = kFileTimeUnixEpoch + uint64_t(since1970.count());
    }
    out->dwLowDateTime = uint32_t(v);
    out->dwHighDateTime = uint32_t(v >> 32);
}

}  // namespace plat

namespace sim {

void SetSystemTime(int64_t unixSeconds) {
    g_fixed.store(uint64_t(int64_t(plat::kFileTimeUnixEpoch) + unixSeconds * 10000000));
}

void AdvanceSystemTime(int64_t seconds) {
    plat::FileTime now;
    plat::GetSystemTimeAsFileTime(&now);
    SetSystemTime(plat::UnixSecondsFromFileTime(now) + seconds);
}

void FollowMachineTime() { g_fixed.store(0); }

}  // namespace sim
