// Failures leave a trace message through the plug-in's trace provider.
#include <tarv/sim/process.h>

#include "fixture.h"

namespace zt {
namespace {

std::vector<std::string> Traces() {
    std::vector<std::string> out;
    for (const std::u16string& t : sim::TraceMessages()) out.emplace_back(t.begin(), t.end());
    return out;
}
bool Traced(const std::string& text) {
    for (const std::string& t : Traces())
        if (t == text) return true;
    return false;
}

using TraceTest = ZelkTest;

TEST_F(TraceTest, TheProviderIsRegisteredWhileThePlugInIsLoaded) {
    EXPECT_TRUE(sim::TraceRegistered());
    host.Unload();
    EXPECT_FALSE(sim::TraceRegistered());
}

TEST_F(TraceTest, FailuresAreTraced) {
    HealthyAgent();
    ZelkUtil_Test_SetObject(u"Rvt.Autodiagnostic", 1);
    sim::SetProgramScript({0, 0xFFFFFFFFu});
    Initialise();
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2006);
    EXPECT_TRUE(Traced("Rvt.Autodiagnostic 0x80004005")) << ::testing::PrintToString(Traces());
    EXPECT_TRUE(Traced("XAVOCU.EXE did not end 0x102")) << ::testing::PrintToString(Traces());
    FreeRecords();
    sim::FailCall("SHGetValueA", plat::kErrorFileNotFound);
    ZelkUtil_Test_SetObject(u"Rvt.Autodiagnostic", 0);
    EXPECT_EQ(Status(&r), 4);
    EXPECT_TRUE(Traced("product version 0x2")) << ::testing::PrintToString(Traces());
}

TEST_F(TraceTest, OnlyAConsumerEnablingFlagBitZeroAtErrorLevelReceivesMessages) {
    HealthyAgent();
    Initialise();
    sim::FailCall("SHGetValueA", plat::kErrorFileNotFound);
    struct Case {
        uint8_t level;
        uint32_t flags;
        bool received;
    };
    const Case cases[] = {
        {5, 0x2, false}, {5, 0xFFFFFFFEu, false}, {1, 0x1, false}, {2, 0x1, true}, {5, 0x3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " flags " + std::to_string(c.flags));
        sim::ClearTrace();
        sim::EnableTrace(c.level, c.flags);
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), 4);
        EXPECT_EQ(Traced("product version 0x2"), c.received) << ::testing::PrintToString(Traces());
        FreeRecords();
    }
}

}  // namespace
}  // namespace zt
