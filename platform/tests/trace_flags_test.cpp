#include "tarv/platform/trace_flags.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "tarv/sim/trace.h"
#include "tarv/sim/trace_flags.h"
#endif

namespace {

constexpr plat::Guid kControl{0x6C2E1F4B, 0x3D55, 0x4A82, {0x8F, 0x21, 0x4B, 0x7C, 0x8D, 0x32, 0xA1, 0x5E}};
constexpr plat::Guid kMessages{0x6C2E1F4C, 0x3D55, 0x4A82, {0x8F, 0x21, 0x4B, 0x7C, 0x8D, 0x32, 0xA1, 0x5E}};

// The provider still registers with the enable-flags function bound too; a
// flagged message without a consumer goes nowhere.
TEST(TraceFlags, RegistersAndSendsWithoutConsumer) {
    ASSERT_TRUE(plat::TraceRegister(kControl));
    plat::TraceFlagged(plat::kTraceLevelError, 0x10, kMessages, 3, u"no consumer listens");
    plat::TraceUnregister();
}

#ifndef _WIN32
// The simulated consumer hears every flag: the message goes with the plain
// ones, and its level, flags and number are kept.
TEST(TraceFlags, SimulationKeepsLevelFlagsAndNumber) {
    const size_t plain = sim::TraceMessages().size();
    const size_t flagged = sim::FlaggedTraces().size();
    plat::TraceFlagged(plat::kTraceLevelInformation, 0x08, kMessages, 7, u"quib");
    ASSERT_EQ(sim::FlaggedTraces().size(), flagged + 1);
    const sim::FlaggedTrace& t = sim::FlaggedTraces().back();
    EXPECT_EQ(t.level, plat::kTraceLevelInformation);
    EXPECT_EQ(t.flags, 0x08u);
    EXPECT_EQ(t.number, 7u);
    EXPECT_EQ(t.text, u"quib");
    ASSERT_EQ(sim::TraceMessages().size(), plain + 1);
    EXPECT_EQ(sim::TraceMessages().back(), u"quib");
}
#endif

}  // namespace
