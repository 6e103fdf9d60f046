#include "tarv/platform/time.h"

#include <gtest/gtest.h>

#include <ctime>

#ifndef _WIN32
#include "tarv/sim/time.h"
#endif

namespace {

plat::FileTime FromUnit(uint64_t v) { return {uint32_t(v), uint32_t(v >> 32)}; }

TEST(WallClock, FileTimeToUnixSeconds) {
    EXPECT_EQ(plat::UnixSecondsFromFileTime(FromUnit(plat::kFileTimeUnixEpoch)), 0);
    EXPECT_EQ(plat::UnixSecondsFromFileTime(FromUnit(plat::kFileTimeUnixEpoch + 9999999)), 0);
    EXPECT_EQ(plat::UnixSecondsFromFileTime(FromUnit(plat::kFileTimeUnixEpoch + 10000000)), 1);
    EXPECT_EQ(plat::UnixSecondsFromFileTime(FromUnit(plat::kFileTimeUnixEpoch - 1)), -1);
    EXPECT_EQ(plat::UnixSecondsFromFileTime(FromUnit(0)), -11644473600);
    // 2009-02-13 23:31:30 UTC
    EXPECT_EQ(plat::UnixSecondsFromFileTime(FromUnit(128790414900000000ull)), 1234567890);
}

TEST(WallClock, AgreesWithTheCLibraryClock) {
#ifndef _WIN32
    sim::FollowMachineTime();
#endif
    plat::FileTime ft;
    plat::GetSystemTimeAsFileTime(&ft);
    const int64_t ours = plat::UnixSecondsFromFileTime(ft);
    const int64_t theirs = int64_t(std::time(nullptr));
    EXPECT_LE(ours > theirs ? ours - theirs : theirs - ours, 2);
}

#ifndef _WIN32
TEST(WallClock, SimulatedClockIsSetAndAdvancedByTests) {
    sim::SetSystemTime(1111111109);
    plat::FileTime ft;
    plat::GetSystemTimeAsFileTime(&ft);
    EXPECT_EQ(plat::UnixSecondsFromFileTime(ft), 1111111109);
    sim::AdvanceSystemTime(-3600);
    plat::GetSystemTimeAsFileTime(&ft);
    EXPECT_EQ(plat::UnixSecondsFromFileTime(ft), 1111107509);
    sim::FollowMachineTime();
}
#endif

}  // namespace
