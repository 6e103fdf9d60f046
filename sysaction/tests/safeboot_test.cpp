// "/safeboot" and "/protectService" over the simulated service manager,
// process table and clock.
#include "fixture.h"
#include "text.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/module.h"
#include "tarv/sim/process.h"
#include "tarv/sim/registry.h"
#include "tarv/sim/services.h"
#include "tarv/sim/shell.h"
#include "tarv/sim/thread.h"

namespace satest {
namespace {

const std::u16string kFolder = u"C:\\Program Files\\Tarv\\";
const std::u16string kTray = u"\"" + kFolder + u"WIXTMain.exe\" /LaunchSysTray";
const std::u16string kConsole = u"\"" + kFolder + u"DAVRMain.exe\"";
const std::u16string kProtect = u"\"" + kFolder + u"XAVOHost.exe\" /Protect";

class SafeBoot : public SysActionTest {
protected:
    static std::vector<std::u16string> Launched() {
        std::vector<std::u16string> out;
        for (const auto& l : sim::Launches()) out.push_back(l.commandLine);
        return out;
    }
};

TEST_F(SafeBoot, RegistersBothServicesInBothModesStartsThemAndLaunchesThePrograms) {
    sim::AddService(u"TarvServiceMain", {});
    sim::AddService(u"WIXTService", {});
    EXPECT_EQ(Run(u"/safeboot"), 1);
    for (const char16_t* key : {u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\TarvServiceMain",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\WIXTService",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\TarvServiceMain",
                                u"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\WIXTService"}) {
        auto value = sim::GetRegValue(false, key, u"");
        ASSERT_TRUE(value) << sa::Narrow(key);
        EXPECT_EQ(value->type, 1u);
        EXPECT_EQ(value->data, Utf16(std::u16string(u"Service\0", 8)));
    }
    EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), 4u);
    EXPECT_EQ(sim::ServiceState(u"WIXTService"), 4u);
    EXPECT_EQ(Launched(), (std::vector<std::u16string>{kTray, kConsole}));
    for (const auto& l : sim::Launches()) {
        EXPECT_EQ(l.creationFlags, 0x20u);
        EXPECT_EQ(l.startupFlags, 1u);
        EXPECT_EQ(l.showWindow, 0);
        EXPECT_FALSE(l.waited);
    }
    EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(SafeBoot, AlreadyRunningServicesCountAsStarted) {
    sim::AddService(u"TarvServiceMain", {4});
    sim::AddService(u"WIXTService", {4});
    Run(u"/safeboot");
    EXPECT_EQ(Launched().size(), 2u);
    EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(SafeBoot, FailingFirstServiceShowsItsErrorAndDoesNothingMore) {
    sim::AddService(u"TarvServiceMain", {});
    sim::AddService(u"WIXTService", {});
    sim::FailCall("StartServiceW tarvservicemain", 1058);
    sim::FailCall("CloseServiceHandle", 6);  // later calls must not change the number shown
    EXPECT_EQ(Run(u"/safeboot"), 1);
    EXPECT_EQ(sim::CountCalls("StartServiceW wixtservice"), 0u);
    EXPECT_TRUE(Launched().empty());
    ASSERT_EQ(sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes()[0].text, u"Error 1058 starting services");
    EXPECT_EQ(sim::MessageBoxes()[0].caption, u"BIRQSysAction");
    EXPECT_EQ(sim::MessageBoxes()[0].type, 0x10u);
}

TEST_F(SafeBoot, MissingSecondServiceShowsTheServiceMessage) {
    sim::AddService(u"TarvServiceMain", {});
    Run(u"/safeboot");
    ASSERT_EQ(sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes()[0].text, u"Error 1060 starting services");
    EXPECT_TRUE(Launched().empty());
}

TEST_F(SafeBoot, FailingTrayProgramShowsTheConsoleMessageAndStartsNoMore) {
    sim::AddService(u"TarvServiceMain", {});
    sim::AddService(u"WIXTService", {});
    sim::FailCall("CreateProcessW", 2, 1);
    Run(u"/safeboot");
    EXPECT_EQ(sim::CountCalls("CreateProcessW"), 1u);
    ASSERT_EQ(sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes()[0].text, u"Error 2 starting console");
}

TEST_F(SafeBoot, CutProgramPathStartsNothingAndShowsNothing) {
    sim::AddService(u"TarvServiceMain", {});
    sim::AddService(u"WIXTService", {});
    sim::SetModuleFileName(u"C:\\" + std::u16string(250, u'x') + u"\\BIRQSysAction.exe");
    Run(u"/safeboot");
    EXPECT_TRUE(Launched().empty());
    EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(SafeBoot, RegistryFailuresChangeNothingElse) {
    sim::AddService(u"TarvServiceMain", {});
    sim::AddService(u"WIXTService", {});
    sim::FailCall("RegCreateKeyExW", 5);
    Run(u"/safeboot");
    EXPECT_EQ(Launched().size(), 2u);
}

// --- protectService ------------------------------------------------------------

class Protect : public SafeBoot {
protected:
    void SetUp() override {
        SafeBoot::SetUp();
        // The /Protect run leaves the host processes behind for a while.
        sim::OnLaunch([this](const std::u16string& line) {
            if (line == kProtect)
                for (uint32_t pid : {400u, 404u})
                    sim::AddProcess({pid, pid == 400 ? u"svchost.exe" : u"xavohost.EXE", sim::Now() + hostMs_});
        });
    }
    uint32_t hostMs_ = 0;
};

TEST_F(Protect, StopsWaitsRunsProtectWaitsForTheHostAndStartsAgain) {
    sim::AddService(u"TarvServiceMain", {4, 3});
    hostMs_ = 2500;
    EXPECT_EQ(Run(u"/protectService"), 1);
    EXPECT_TRUE(Logged("OpenSCManagerW access=0x1"));
    EXPECT_EQ(sim::CountCalls("ControlService"), 1u);
    ASSERT_EQ(Launched(), (std::vector<std::u16string>{kProtect}));
    EXPECT_TRUE(sim::Launches()[0].waited);
    EXPECT_EQ(sim::SleptMilliseconds(), 4000u + 3000u) << "4 stop polls, then 3 passes with the host";
    EXPECT_EQ(sim::PrivilegeChanges(),
              (std::vector<std::pair<std::u16string, bool>>{{u"SeDebugPrivilege", true}, {u"SeDebugPrivilege", false}}));
    EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), 4u);
}

TEST_F(Protect, AlreadyStoppedServiceGetsNoStopControl) {
    sim::AddService(u"TarvServiceMain", {1});
    Run(u"/protectService");
    EXPECT_EQ(sim::CountCalls("ControlService"), 0u);
    EXPECT_EQ(Launched().size(), 1u);
    EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), 4u);
}

TEST_F(Protect, ServiceThatDoesNotStopWithinThirtySecondsEndsTheCommand) {
    sim::AddService(u"TarvServiceMain", {4, 0xFFFFFFFFu});
    sim::SetTick(0xFFFFFFFFu - 10000);  // the tick count wraps during the wait
    Run(u"/protectService");
    EXPECT_EQ(sim::SleptMilliseconds(), 31000u);
    EXPECT_TRUE(Launched().empty());
    EXPECT_EQ(sim::CountCalls("StartServiceW"), 0u);
    EXPECT_TRUE(sim::PrivilegeChanges().empty());
}

TEST_F(Protect, FailuresBeforeTheStopEndTheCommand) {
    // 1061 for a service that still runs: it is not stopping, so nothing
    // is left stopped by ending here.
    for (auto [op, code] : {std::pair{"OpenSCManagerW", 5}, std::pair{"OpenServiceW", 5},
                            std::pair{"QueryServiceStatus", 6}, std::pair{"ControlService", 1061},
                            std::pair{"ControlService", 5}}) {
        sim::Reset();
        sim::AddService(u"TarvServiceMain", {4, 2});
        sim::FailCall(op, code);
        Run(u"/protectService");
        EXPECT_TRUE(Launched().empty()) << op;
        EXPECT_EQ(sim::CountCalls("StartServiceW"), 0u) << op;
    }
    sim::Reset();
    sim::AddService(u"TarvServiceMain", {4, 2});
    sim::FailNthCall("QueryServiceStatus", 2, 6);  // during the polling
    Run(u"/protectService");
    EXPECT_TRUE(Launched().empty());
}

// A service already stopping, or stopping by itself between the query and
// the control, refuses the stop; it is still waited for, "/Protect" runs and
// the service is started again rather than left stopped. A refusal that
// leaves the service running, or a stop that does not end within the
// time-out, ends the command: nothing was stopped by it.
TEST_F(Protect, ARefusedStopIsWaitedForWhenTheServiceIsStoppingAnyway) {
    constexpr uint32_t kNever = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        sim::ServiceScript script;
        uint32_t slept;
        bool goesOn;  // "/Protect" runs and the service is started again
        uint32_t stateAfter;
    };
    for (const Case& c : {Case{"already stopping: 1061", {3, 2}, 1000, true, 4},
                          Case{"began to stop after the query: 1061", {4, 2, kNever, 1}, 2000, true, 4},
                          Case{"stopped after the query: 1062", {4, 0, kNever, 1}, 0, true, 4},
                          Case{"starting: 1061", {2, 0, kNever}, 0, false, 2},
                          Case{"stopping, never stops", {3, kNever}, 31000, false, 3}}) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::AddService(u"TarvServiceMain", c.script);
        Run(u"/protectService");
        EXPECT_EQ(sim::CountCalls("ControlService"), 1u);
        EXPECT_EQ(sim::SleptMilliseconds(), c.slept) << "the stop is waited for";
        EXPECT_EQ(Launched(), c.goesOn ? std::vector<std::u16string>{kProtect} : std::vector<std::u16string>{});
        EXPECT_EQ(!sim::Launches().empty() && sim::Launches()[0].waited, c.goesOn);
        EXPECT_EQ(sim::CountCalls("StartServiceW"), c.goesOn ? 1u : 0u);
        EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), c.stateAfter);
    }
}

TEST_F(Protect, MissingServiceStillRunsProtectAndTheWait) {
    Run(u"/protectService");
    EXPECT_EQ(Launched(), (std::vector<std::u16string>{kProtect}));
    EXPECT_EQ(sim::CountCalls("EnumProcesses"), 1u);
    EXPECT_EQ(sim::CountCalls("OpenServiceW"), 2u) << "the final start is tried and fails silently";
    EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(Protect, HostThatStaysIsWaitedForSixtyPassesThenTheServiceStarts) {
    sim::AddService(u"TarvServiceMain", {1});
    hostMs_ = 0xFFFFFFFFu / 2;
    Run(u"/protectService");
    EXPECT_EQ(sim::CountCalls("EnumProcesses"), 60u);
    EXPECT_EQ(sim::SleptMilliseconds(), 60000u);
    EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), 4u);
}

TEST_F(Protect, HostNamesMatchWholeAndWithoutCaseOthersDoNot) {
    sim::AddService(u"TarvServiceMain", {1});
    sim::AddProcess({10, u"XAVOHost.exe.bak"});
    sim::AddProcess({11, u"XAVOHost.ex"});
    sim::AddProcess({12, u"XAVOHost.exe", 0xFFFFFFFFu, false, false});  // cannot be opened
    Run(u"/protectService");
    EXPECT_EQ(sim::CountCalls("EnumProcesses"), 1u);
    EXPECT_EQ(sim::SleptMilliseconds(), 0u);
    EXPECT_FALSE(Logged("OpenProcess 0 4112")) << "id 0 is skipped";
    EXPECT_TRUE(Logged("OpenProcess 12 4112"));
    EXPECT_TRUE(Logged("OpenProcess 12 1040")) << "the second access is tried";
}

// More processes than the first list holds: the host among the last ones is
// still seen and waited for.
TEST_F(Protect, HostBeyondTheFirstThousandProcessesIsWaitedFor) {
    sim::AddService(u"TarvServiceMain", {1});
    for (uint32_t pid = 1000; pid < 3500; ++pid) sim::AddProcess({pid, u"worker.exe"});
    sim::AddProcess({9000, u"XAVOHost.exe", sim::Now() + 2500});
    Run(u"/protectService");
    EXPECT_EQ(sim::SleptMilliseconds(), 3000u) << "3 passes see the host";
    EXPECT_TRUE(Logged("OpenProcess 9000 4112"));
    EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), 4u);
}

TEST_F(Protect, FailingEnumerationEndsTheWait) {
    sim::AddService(u"TarvServiceMain", {1});
    hostMs_ = 100000;
    sim::FailCall("EnumProcesses", 5);
    Run(u"/protectService");
    EXPECT_EQ(sim::SleptMilliseconds(), 0u);
    EXPECT_EQ(sim::PrivilegeChanges().size(), 2u);
    EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), 4u);
}

TEST_F(Protect, CutProgramPathRunsNoProtectButStillRestarts) {
    sim::AddService(u"TarvServiceMain", {4});
    sim::SetModuleFileName(u"C:\\" + std::u16string(300, u'x') + u"\\BIRQSysAction.exe");
    Run(u"/protectService");
    EXPECT_TRUE(Launched().empty());
    EXPECT_EQ(sim::ServiceState(u"TarvServiceMain"), 4u);
}

}  // namespace
}  // namespace satest
