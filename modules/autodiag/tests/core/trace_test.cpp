// The failures the core traces, as the simulated trace port keeps them:
// each with its own file's message and the number that tells what failed.
// Native build only.
#ifndef _WIN32
#include <thread>

#include <tarv/sim/calls.h>
#include <tarv/sim/trace.h>

#include <tarv/testing/await.h>

#include "core_fixture.h"
#include "trace_records.h"

namespace autodiag_test {
namespace {

using tarv_module_test::Traced;

class TraceTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        sim::ClearTrace();
    }
};

TEST_F(TraceTest, ChecksWithoutAnAnswerAreTracedByItem) {
    host.FailCalls("Diagnostic.Check 4");
    EXPECT_EQ(static_cast<IDiagnosticManager*>(guest)->CheckItem(4), kDiagnosticCheckFailed);
    EXPECT_EQ(Traced(plat::kTraceLevelInformation, 11, {u"check failed", u"item 4"}).size(), 1u);
    periphery.memory = nullptr;
    static_cast<IDiagnosticManager*>(guest)->DoDiagnostic();
    EXPECT_EQ(Traced(plat::kTraceLevelInformation, 10, {u"no provider", u"item 15"}).size(), 1u);
    EXPECT_EQ(Traced(plat::kTraceLevelInformation, 10, {u"item 28"}).size(), 1u);
}

TEST_F(TraceTest, RefusedStatusListsAndElementsAreTraced) {
    INotification* n = host.NewNotification(0x700001);
    standin::ServiceHost::SetInt(n, u"ItemList.Size", 1000);
    EXPECT_EQ(static_cast<INotificationConsumer*>(guest)->OnNotification(n), TARV_E_FAIL);
    EXPECT_EQ(Traced(plat::kTraceLevelError, 2, {u"element count", u"1000"}).size(), 1u);
    standin::ServiceHost::SetInt(n, u"ItemList.Size", 2);
    standin::ServiceHost::SetInt(n, u"ItemList[0].ItemId", 40);
    standin::ServiceHost::SetInt(n, u"ItemList[0].ErrorId", 1);
    EXPECT_EQ(static_cast<INotificationConsumer*>(guest)->OnNotification(n), 0);
    n->Release();
    EXPECT_EQ(Traced(plat::kTraceLevelError, 4, {u"no such item", u"40"}).size(), 1u);
    EXPECT_EQ(Traced(plat::kTraceLevelError, 3, {u"unreadable", u"1"}).size(), 1u) << "element 1";
}

TEST_F(TraceTest, ASecurityCenterThreadThatCannotStartAndAWriteTheStoreRefusesAreTraced) {
    BIRQGP_Test_FailThreadCreate(1);
    TarvLocalValue<bool> off{false};
    static_cast<IConfigurable*>(guest)->SetValue(0, 0, autodiag::kCfgSecurityCenter, &off);
    EXPECT_EQ(Traced(plat::kTraceLevelError, 20, {u"thread not started"}).size(), 1u);
    EXPECT_EQ(Traced(plat::kTraceLevelInformation, 2, {u"integration written", u"0"}).size(), 1u);
    host.FailCalls("HostConfigurable.SetValue 0 0x400B005");
    static_cast<IConfigurable*>(guest)->SetValue(0, 0, autodiag::kCfgFirewallAtBoot, &off);
    EXPECT_EQ(Traced(plat::kTraceLevelError, 1, {u"refused", u"67153925"}).size(), 1u)
        << "0x400B005 in decimal";
}

TEST_F(TraceTest, AWorkerWithoutItsTimerSaysSo) {
    sim::FailCall("CreateWaitableTimerW", 8, 1);
    static_cast<ITarvServiceEvents*>(guest)->OnServiceStarted();
    TARV_AWAIT(host.ChecksOf(13) != 0, "the worker's first cycle");
    guest->Stop();
    EXPECT_EQ(Traced(plat::kTraceLevelError, 6, {u"no waitable timer", u"8"}).size(), 1u);
}

}  // namespace
}  // namespace autodiag_test
#endif
