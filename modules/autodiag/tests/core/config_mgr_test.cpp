// The module configurable: what writes of the module's own items do, the
// service-stopping item, the watched items of other modules and the
// Security Center thread their changes start.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <tarv/framework/values.h>

#include <tarv/testing/await.h>

#include "core_fixture.h"

namespace autodiag_test {
namespace {

using Strings = std::vector<std::string>;
using Bool = CSimpleSerializable<bool>;

class ConfigTest : public CoreTest {
protected:
    IConfigurable* Configurable() { return static_cast<IConfigurable*>(guest); }
    IItemConfigConcerned* Watcher() { return static_cast<IItemConfigConcerned*>(guest); }
    TarvResult Write(int32_t batch, int32_t profile, uint32_t item, bool value) {
        TarvLocalValue<bool> v{value};
        return Configurable()->SetValue(batch, profile, item, &v);
    }
    bool Stopping() {
        TarvLocalValue<bool> v{false};
        EXPECT_EQ(Configurable()->GetValue(0, autodiag::kCfgServiceStopping, &v), 0);
        return v.Value();
    }
    // Waits for the Security Center thread to have ended.
    void AwaitSecurityCenter() {
        TARV_AWAIT(!Manager().SecurityCenterThreadRecorded(), "the Security Center thread's end");
    }
    size_t HostCalls(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& c : host.Calls()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(ConfigTest, WritesOfTheModulesItemsReachTheStoreAndActOnlyForProfilesZeroAndAny) {
    struct Case {
        uint32_t item;
        int32_t profile;
        int32_t batch;
        bool value;
        bool reachesStore;
        Strings periphery;  // after the write, and after EndUpdate of its batch
        bool integrationAfter;
    };
    const Case cases[] = {
        {0x400B002, 0, 0, true, true, {}, true},
        {0x400B003, 0, 0, false, true, {"remove"}, false},  // integration off: the entries go
        {0x400B003, -2, 0, true, true, {"refresh"}, true},
        {0x400B003, 11, 0, false, true, {}, true},          // stored, no effect on the module
        {0x400B003, 0, 0, true, true, {}, true},            // the value it already has
        {0x400B005, 0, 0, false, true, {}, true},
        {0x400B006, 0, 0, true, true, {"reload"}, true},
        {0x400B007, 0, 5, true, true, {"reload"}, true},    // at EndUpdate(5)
        {0x400B008, 11, 0, true, true, {}, true},
        {0x400B004, 0, 0, false, false, {}, true},          // never the store
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item) + " profile " + std::to_string(c.profile));
        host.ClearCalls();
        periphery.Take();
        EXPECT_GE(Write(c.batch, c.profile, c.item, c.value), 0);
        if (c.batch != 0) {
            EXPECT_TRUE(periphery.Take().empty()) << "not before the batch ends";
            Configurable()->EndUpdate(c.batch);
        }
        AwaitSecurityCenter();
        EXPECT_EQ(HostCalls("HostConfigurable.SetValue"), c.reachesStore ? 1u : 0u);
        EXPECT_EQ(periphery.Take(), c.periphery);
        EXPECT_EQ(guest->SecurityCenterIntegration(), c.integrationAfter);
    }
    EXPECT_FALSE(guest->FirewallControlAtBoot());
    EXPECT_TRUE(host.HasValue(11, 0x400B003));
}

TEST_F(ConfigTest, ServiceStoppingIsTheModulesOwnAndReadsBackForAnyProfile) {
    EXPECT_FALSE(Stopping());
    EXPECT_EQ(Write(0, 11, autodiag::kCfgServiceStopping, true), 0) << "any profile is stored here";
    EXPECT_FALSE(Stopping()) << "but only profiles 0 and -2 act";
    EXPECT_EQ(Write(0, 0, autodiag::kCfgServiceStopping, true), 0);
    EXPECT_TRUE(Stopping());
    TarvLocalValue<bool> v{false};
    EXPECT_EQ(Configurable()->GetValue(11, autodiag::kCfgServiceStopping, &v), 0);
    EXPECT_TRUE(v.Value());
    EXPECT_EQ(Configurable()->GetValue(0, autodiag::kCfgServiceStopping, nullptr), TARV_E_INVALIDARG);
    // A value of another type changes nothing.
    TarvLocalValue<uint32_t> number{0};
    EXPECT_EQ(Configurable()->SetValue(0, 0, autodiag::kCfgServiceStopping, &number), 0);
    EXPECT_TRUE(Stopping());
    static_cast<ITarvServiceEvents*>(guest)->OnServiceStopping();
    EXPECT_EQ(Write(0, -2, autodiag::kCfgServiceStopping, false), 0);
    EXPECT_FALSE(Stopping()) << "only a write clears what the host's stopping set";
    EXPECT_EQ(HostCalls("HostConfigurable.SetValue"), 0u);
}

TEST_F(ConfigTest, AWriteTheStoreRefusesHasNoEffect) {
    host.FailCalls("HostConfigurable.SetValue 0 0x400B003");
    EXPECT_LT(Write(0, 0, autodiag::kCfgSecurityCenter, false), 0);
    AwaitSecurityCenter();
    EXPECT_TRUE(guest->SecurityCenterIntegration());
    EXPECT_TRUE(periphery.Take().empty()) << "no Security Center thread for a value never stored";
    host.FailCalls("HostConfigurable.SetValue 0 0x400B006");
    EXPECT_LT(Write(0, 0, 0x400B006, true), 0);
    EXPECT_TRUE(periphery.Take().empty());
}

TEST_F(ConfigTest, WatchedItemsRewriteTheReportFileOrReprobeSecurityCenter) {
    Tarv::ListInPlace<uint32_t, 1> ids;
    ASSERT_EQ(Watcher()->GetWatchedIds(&ids), 0);
    std::vector<uint32_t> watched;
    for (auto* it = ids.Begin(); it && !it->IsEnd(); it->Next()) watched.push_back(*it->Get());
    EXPECT_EQ(watched, (std::vector<uint32_t>{0x4012054, 0x4009921, 0x401C007, 0x4002026,
                                               0x4004003, 0x4004002, 0x4009079}));
    struct Step {
        int32_t profile;
        uint32_t item;
        Strings periphery;
    };
    // Anti-virus present and firewall absent at first; 0x4009079 true takes it away.
    host.PutValue(0, 0x4009079, new Bool(true));
    const Step steps[] = {
        {11, 0x4002026, {"file"}},
        {0, 0x4004002, {}},
        {0, 0x4004002, {"file"}},  // every second update-time notice
        {0, 0x4004003, {}},
        {0, 0x4004002, {"file"}},
        {11, 0x4009079, {}},       // another profile does not probe
        {-2, 0x4009079, {"refresh"}},
        {0, 0x4009079, {}},        // the probe answers as before
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("item " + std::to_string(s.item) + " profile " + std::to_string(s.profile));
        EXPECT_EQ(Watcher()->OnItemChanged(s.profile, s.item, 0), 0);
        AwaitSecurityCenter();
        EXPECT_EQ(periphery.Take(), s.periphery);
    }
    EXPECT_FALSE(guest->AntivirusPresent());
}

TEST_F(ConfigTest, TheFirewallProbeNeedsEveryInputReadAndAConsistentSetting) {
    struct Case {
        int policy;   // -1: unreadable (a failed query), else the value
        int setting;
        int enabled;
        bool present;
    };
    const Case cases[] = {
        {1, 0, 0, true},   {1, 1, 1, true},  {1, 1, 0, false}, {0, 0, 1, false},
        {-1, 0, 1, false}, {1, -1, 1, false}, {1, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.policy) + " " + std::to_string(c.setting) + " " +
                     std::to_string(c.enabled));
        const std::pair<uint32_t, int> inputs[] = {
            {0x4012054, c.policy}, {0x4009921, c.setting}, {0x401C007, c.enabled}};
        for (auto [item, value] : inputs) {
            host.PutValue(0, item, new Bool(value == 1));
            if (value < 0) {
                host.FailCalls("Transport.Query 0 0x" + [&] {
                    char b[16];
                    std::snprintf(b, sizeof b, "%X", item);
                    return std::string(b);
                }());
            }
        }
        EXPECT_EQ(guest->ProbeFirewall(), c.present);
        EXPECT_EQ(guest->FirewallPresent(), c.present);
    }
}

TEST_F(ConfigTest, ASettingChangedWhileTheSecurityCenterThreadRunsIsRunAgainWithTheLastValue) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int running = 0;
    std::vector<bool> integrationSeen;
    periphery.onRegistration = [&](autodiag::CDiagnosticManager& manager) {
        std::unique_lock<std::mutex> guard(m);
        integrationSeen.push_back(manager.Owner().SecurityCenterIntegration());
        ++running;
        cv.notify_all();
        cv.wait(guard, [&] { return release; });
    };
    EXPECT_EQ(Write(0, 0, autodiag::kCfgSecurityCenter, false), 0);
    {
        std::unique_lock<std::mutex> guard(m);
        cv.wait(guard, [&] { return running == 1; });
    }
    EXPECT_EQ(Write(0, 0, autodiag::kCfgSecurityCenter, true), 0);
    EXPECT_EQ(Write(0, 0, autodiag::kCfgSecurityCenter, false), 0);
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 1) << "one thread at a time";
    {
        std::lock_guard<std::mutex> guard(m);
        release = true;
    }
    cv.notify_all();
    AwaitSecurityCenter();
    periphery.onRegistration = nullptr;
    EXPECT_EQ(integrationSeen, (std::vector<bool>{false, false}))
        << "one more run, with the value last written";
    EXPECT_EQ(periphery.Take(), (Strings{"remove", "remove"}));
    EXPECT_EQ(BIRQGP_Test_RunningThreads(), 0);
}

TEST_F(ConfigTest, AnsweredIdsExistFromStartToStopOnceEach) {
    auto Ids = [&](TarvResult expected) {
        Tarv::ListInPlace<uint32_t, 1> list;
        EXPECT_EQ(Configurable()->EnumerateIds(&list), expected);
        std::vector<uint32_t> out;
        for (auto* it = list.Begin(); it && !it->IsEnd(); it->Next()) out.push_back(*it->Get());
        return out;
    };
    const std::vector<uint32_t> seven = {0x400B002, 0x400B003, 0x400B004, 0x400B005,
                                         0x400B006, 0x400B008, 0x400B007};
    EXPECT_EQ(Ids(0), seven);
    // Stop's unsubscription empties the list itself: asked while the gate
    // still admits the host, nothing is answered.
    guest->Unsubscribe();
    EXPECT_TRUE(Ids(0).empty());
    guest->Stop();
    EXPECT_TRUE(Ids(TARV_E_FAIL).empty()) << "the gate refuses after Stop";
    ASSERT_TRUE(guest->Start(0));
    EXPECT_EQ(Ids(0), seven) << "once each after a new Start";
    ASSERT_TRUE(guest->Subscribe());
    EXPECT_EQ(Ids(0), seven) << "a second subscription adds no second copy";
}

// A list of the host's whose PushBack runs a step of the test.
class HostList final : public Tarv::ListBase<uint32_t, 1> {
public:
    explicit HostList(std::function<void()> onPush) : onPush_(std::move(onPush)) {}
    void PushBack(const uint32_t* value) override {
        if (onPush_) std::exchange(onPush_, nullptr)();
        ListBase::PushBack(value);
    }
    void* DeletingDestructor(uint32_t) override {
        this->HostList::~HostList();
        return this;
    }

private:
    std::function<void()> onPush_;
};

TEST_F(ConfigTest, AnsweredIdsReachTheHostsListOutsideTheModulesLock) {
    // While the host's list takes the first id, Stop's unsubscription on
    // another thread runs to its end: the list is filled outside the lock
    // that unsubscription empties the ids under.
    std::atomic<bool> unsubscribed{false};
    tarv_testing::Threads threads;
    HostList list([&] {
        threads.Start([&] {
            guest->Unsubscribe();
            unsubscribed = true;
        });
        EXPECT_TRUE(tarv_testing::Await([&] { return unsubscribed.load(); }))
            << "the unsubscription waited for the host's list";
    });
    EXPECT_EQ(Configurable()->EnumerateIds(&list), 0);
    threads.Join();
    EXPECT_EQ(list.GetCount(), 7u) << "the ids the call began with, whole";
}

TEST_F(ConfigTest, ProfilesAreNeitherResetNorCopiedThroughTheModule) {
    host.PutValue(11, 0x400B003, new Bool(false));
    host.PutValue(0, 0x400B005, new Bool(true));
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "stopped");
        if (!started) guest->Stop();
        host.ClearCalls();
        EXPECT_EQ(Configurable()->ResetProfile(11), 0);
        EXPECT_TRUE(host.HasValue(11, 0x400B003)) << "the host's profile 11 was reset";
        EXPECT_EQ(Configurable()->CopyProfile(11, 0), 0);
        EXPECT_FALSE(host.HasValue(11, 0x400B005)) << "profile 0 was copied into 11";
        EXPECT_TRUE(host.Calls().empty()) << ::testing::PrintToString(host.Calls());
    }
    ASSERT_TRUE(guest->Start(0));
}

TEST_F(ConfigTest, MemoryLimitsAreReadFromTheHostsConfigurable) {
    host.PutValue(0, 0x400B006, new Bool(false));
    host.PutValue(0, 0x400B007, new CSimpleSerializable<uint32_t>(512));
    bool active = true;
    uint32_t size = 1;
    uint32_t interval = 300;
    EXPECT_TRUE(guest->ReadMemoryLimits(&active, &size, &interval));
    EXPECT_FALSE(active);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(interval, 300u) << "an item that cannot be read leaves its value";
    host.ClearValues();
    active = true;
    EXPECT_FALSE(guest->ReadMemoryLimits(&active, &size, &interval)) << "no switch: nothing read";
    EXPECT_TRUE(active);
}

}  // namespace
}  // namespace autodiag_test
