// Network binding control over the simulated INetCfg.
#include "fixture.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/netcfg.h"

namespace satest {
namespace {

using Paths = std::vector<sim::BindingPath>;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

class Bindings : public SysActionTest {
protected:
    static std::vector<bool> States(const std::u16string& id) {
        std::vector<bool> out;
        for (const auto& p : sim::NetPaths(id)) out.push_back(p.enabled);
        return out;
    }
};

TEST_F(Bindings, EnableTurnsOnEveryPathUnderTheWriteLockAndApplies) {
    sim::AddNetComponent(u"JOVTREM", Paths{{false}, {true}, {false}});
    EXPECT_EQ(Run(u"/enable JOVTREM"), 0);
    EXPECT_EQ(States(u"JOVTREM"), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(Logged("INetCfgLock::AcquireWriteLock 5000 KUFDiag"));
    EXPECT_TRUE(Logged("EnumBindingPaths 1"));
    EXPECT_EQ(sim::NetApplied(), 1u);
    EXPECT_EQ(Run(u"/disable jovtrem"), 0);
    EXPECT_EQ(States(u"JOVTREM"), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(Logged("INetCfg::FindComponent JOVTREM")) << "the component's own id is asked";
}

TEST_F(Bindings, CleanUpOrderUninitialisesBeforeReleasingTheLock) {
    sim::AddNetComponent(u"JOVTREM", Paths{{false}});
    Run(u"/enable JOVTREM");
    const auto& log = sim::CallLog();
    auto uninit = std::find(log.begin(), log.end(), "INetCfg::Uninitialize");
    auto release = std::find(log.begin(), log.end(), "INetCfgLock::ReleaseWriteLock");
    ASSERT_NE(uninit, log.end());
    ASSERT_NE(release, log.end());
    EXPECT_LT(uninit, release);
    EXPECT_EQ(sim::CountCalls("CoInitializeEx"), 2u);
    EXPECT_EQ(sim::CountCalls("CoUninitialize"), 2u);
}

struct SetCase {
    const char* name;
    Paths paths;
    std::function<void()> arrange;
    int exitCode;
    bool applied;
    std::vector<bool> after;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetBindingsCase : public Bindings, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetBindingsCase, ExitCodeApplyAndStates) {
    const SetCase& c = GetParam();
    if (!c.paths.empty() || std::string(c.name) == "no path") sim::AddNetComponent(u"JOVTREML", c.paths);
    if (c.arrange) c.arrange();
    EXPECT_EQ(Run(u"/enable JOVTREML"), c.exitCode);
    EXPECT_EQ(sim::NetApplied() > 0, c.applied);
    EXPECT_EQ(States(u"JOVTREML"), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetBindingsCase,
    ::testing::Values(
        SetCase{"all paths", Paths{{false}, {false}}, nullptr, 0, true, {true, true}},
        SetCase{"one path refuses", Paths{{false}, {false, kFail}, {false}}, nullptr, 1, true, {true, false, true}},
        SetCase{"no path", Paths{}, nullptr, 1, true, {}},
        SetCase{"not installed", Paths{}, [] { sim::Reset(); }, 1, true, {}},
        SetCase{"find fails", Paths{{false}}, [] { sim::FailCall("INetCfg::FindComponent", kFail); }, 1, false,
                {false}},
        SetCase{"lock held", Paths{{false}}, [] { sim::SetNetWriteLockHolder(u"Other"); }, 1, false, {false}},
        SetCase{"initialize fails", Paths{{false}}, [] { sim::FailCall("INetCfg::Initialize", kFail); }, 1, false,
                {false}},
        SetCase{"later fetch fails", Paths{{false}, {false}, {false}},
                [] { sim::FailNthCall("IEnumNetCfgBindingPath::Next", 2, kFail); }, 1, false,
                {false, false, false}},
        SetCase{"first fetch fails", Paths{{false}}, [] { sim::FailCall("IEnumNetCfgBindingPath::Next", kFail); },
                1, false, {false}},
        SetCase{"apply fails", Paths{{false}}, [] { sim::FailCall("INetCfg::Apply", kFail); }, 1, false, {false}}));

TEST_F(Bindings, HeldLockIsNeitherInitialisedNorReleased) {
    sim::AddNetComponent(u"JOVTREM", Paths{{false}});
    sim::SetNetWriteLockHolder(u"Other");
    EXPECT_EQ(Run(u"/disable JOVTREM"), 1);
    EXPECT_EQ(sim::CountCalls("INetCfg::Initialize"), 0u);
    EXPECT_EQ(sim::CountCalls("INetCfgLock::ReleaseWriteLock"), 0u);
}

TEST_F(Bindings, FailedInitializeReleasesTheLock) {
    sim::AddNetComponent(u"JOVTREM", Paths{{false}});
    sim::FailCall("INetCfg::Initialize", kFail);
    EXPECT_EQ(sa::SetBindings(u"JOVTREM", true), kFail);
    EXPECT_EQ(sim::CountCalls("INetCfgLock::ReleaseWriteLock"), 1u);
    EXPECT_EQ(sim::CountCalls("INetCfg::Uninitialize"), 0u);
}

TEST_F(Bindings, CodesOfSetBindings) {
    EXPECT_EQ(sa::SetBindings(u"JOVTREM", true), 1168) << "not installed";
    sim::AddNetComponent(u"JOVTREM", Paths{});
    EXPECT_EQ(sa::SetBindings(u"JOVTREM", true), 1) << "no path: S_FALSE";
    sim::SetNetWriteLockHolder(u"Other");
    EXPECT_EQ(sa::SetBindings(u"JOVTREM", true), static_cast<int32_t>(0x8004A024u));
}

struct StateCase {
    const char* name;
    Paths paths;
    bool installed;
    int exitCode;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
class Status : public Bindings, public ::testing::WithParamInterface<StateCase> {};

TEST_P(Status, ExitCode) {
    const StateCase& c = GetParam();
    if (c.installed) sim::AddNetComponent(u"JOVTREM", c.paths);
    EXPECT_EQ(Run(u"/status JOVTREM"), c.exitCode);
    EXPECT_EQ(sim::CountCalls("INetCfgLock::AcquireWriteLock"), 0u) << "reading takes no lock";
    EXPECT_EQ(sim::NetApplied(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Status,
                         ::testing::Values(StateCase{"all enabled", Paths{{true}, {true}}, true, 2},
                                           StateCase{"all disabled", Paths{{false}, {false}}, true, 3},
                                           StateCase{"one path enabled", Paths{{true}}, true, 2},
                                           StateCase{"mixed", Paths{{true}, {false}}, true, 4},
                                           StateCase{"no path", Paths{}, true, 4},
                                           StateCase{"not installed", Paths{}, false, 4},
                                           StateCase{"first path errs", Paths{{false, 0, kFail}, {false}}, true, 4},
                                           StateCase{"later path errs", Paths{{true}, {true, 0, kFail}}, true, 4}));

TEST_F(Bindings, StatusFailsWhenTheEnumerationFails) {
    sim::AddNetComponent(u"JOVTREM", Paths{{true}, {true}});
    sim::FailNthCall("IEnumNetCfgBindingPath::Next", 2, kFail);
    EXPECT_EQ(Run(u"/status JOVTREM"), 4);
    sim::FailCall("INetCfg::Initialize", kFail, 1);
    EXPECT_EQ(Run(u"/status JOVTREM"), 4);
}

}  // namespace
}  // namespace satest
