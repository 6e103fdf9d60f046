// The throttle of consecutive failed checks and the memory of accepted
// codes, on times the test gives.
#include "check_guard.h"

#include <gtest/gtest.h>

namespace ctrlcfg {
namespace {

// Doubling from 1 s, never past a minute: a lock any caller of the check
// can set costs the user a minute at most.
TEST(CheckThrottle, DelayGrowsWithTheFailuresUpToAMinute) {
    const struct {
        uint32_t failures;
        uint32_t delayMs;
    } cases[] = {
        {0, 0},       {1, 0},       {2, 0},       {3, 1000},     {4, 2000},
        {5, 4000},    {8, 32000},   {9, 60000},   {10, 60000},   {14, 60000},
        {40, 60000},  {UINT32_MAX, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        EXPECT_EQ(CheckThrottle::DelayAfter(c.failures), c.delayMs);
    }
}

// Each step: a check begun at `at`, whether the throttle lets it run, and
// whether it then succeeds.
struct Step {
    uint32_t at;
    bool runs;
    bool succeeds;
};

void Play(CheckThrottle& throttle, const std::vector<Step>& steps) {
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        ASSERT_EQ(throttle.Begin(s.at), s.runs);
        if (s.runs && s.succeeds) throttle.Succeeded();
    }
}

TEST(CheckThrottle, LocksAfterTheFreeFailuresUntilTheDelayPassed) {
    CheckThrottle throttle;
    Play(throttle, {
        {100, true, false}, {101, true, false}, {102, true, false},  // free
        {103, false, false},   // locked 1 s from the third failure
        {1101, false, false},  // one ms short
        {1102, true, false},   // fourth failure: 2 s
        {3101, false, false},
        {3102, true, false},   // fifth: 4 s
        {7102, true, true},    // a success ends the run
        {7103, true, false}, {7104, true, false}, {7105, true, false},
        {7106, false, false},
    });
    EXPECT_EQ(throttle.Failures(), 3u);
}

TEST(CheckThrottle, RefusedChecksDoNotCountAndTheClockMayWrap) {
    CheckThrottle throttle;
    const uint32_t nearWrap = 0xFFFFFF00u;
    Play(throttle, {
        {nearWrap, true, false}, {nearWrap + 1, true, false}, {nearWrap + 2, true, false},
        {nearWrap + 3, false, false}, {nearWrap + 500, false, false},
        {nearWrap + 1002, true, true},  // past the wrap: 0x2EA
    });
    EXPECT_EQ(throttle.Failures(), 0u);
}

TEST(UsedCodes, ACodeIsGoodOnceForItsStep) {
    UsedCodes used;
    EXPECT_TRUE(used.Claim(56666666, 287082));
    EXPECT_FALSE(used.Claim(56666666, 287082)) << "presented again";
    EXPECT_TRUE(used.Claim(56666667, 287082)) << "the same digits at another step";
    EXPECT_TRUE(used.Claim(56666666, 359152)) << "another code of the same step";
    EXPECT_FALSE(used.Claim(56666667, 287082));
}

TEST(UsedCodes, RemembersTheLatestOnes) {
    UsedCodes used;
    for (uint64_t step = 0; step < UsedCodes::kRemembered; ++step) {
        ASSERT_TRUE(used.Claim(step, 1));
    }
    for (uint64_t step = 0; step < UsedCodes::kRemembered; ++step) {
        EXPECT_FALSE(used.Claim(step, 1)) << step;
    }
    ASSERT_TRUE(used.Claim(UsedCodes::kRemembered, 1));  // takes the oldest's place
    EXPECT_TRUE(used.Claim(0, 1));
    EXPECT_FALSE(used.Claim(UsedCodes::kRemembered, 1));
}

}  // namespace
}  // namespace ctrlcfg
