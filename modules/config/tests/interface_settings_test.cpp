// The interface settings configurable: its id set, the memory-only flag, the
// interface password's check and flag (the global settings' rule), the
// profile slots that ask the store first, and every item without a store.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tarv/framework/list.h>

#include "fake_config.h"
#include "guest.h"
#include "interface_settings.h"
#include "serializable_list_int.h"

#ifndef _WIN32
#include <tarv/sim/thread.h>

#include "overlap_probe.h"
#include "trace_records.h"
#endif

namespace ctrlcfg {
namespace {

using testing::FakeStore;

class InterfaceSettings : public ::testing::Test {
public:
    void SetUp() override { RegisterModuleTypes(); }
    void TearDown() override {
        if (cfg != nullptr) {
            EXPECT_EQ(cfg->Release(), 0);
        }
        EXPECT_EQ(store.refs, 1) << "the configurable gives back its store reference";
        EXPECT_EQ(store.usedAfterRelease, 0);
        store.Clear();
    }
    CXAVOModCtrlCfgInterface* Remake(bool withStore = true) {
        if (cfg != nullptr) {
            EXPECT_EQ(cfg->Release(), 0);
        }
        cfg = CXAVOModCtrlCfgInterface::Create(withStore ? &store : nullptr);
        return cfg;
    }
    template <class T>
    TarvResult Write(uint32_t id, const T& value, int32_t profile = 0, int32_t batch = 0) {
        TarvLocalValue<T> v{value};
        return cfg->SetValue(batch, profile, id, &v);
    }
    template <class T>
    TarvResult Read(uint32_t id, T* value, int32_t profile = 0) {
        TarvLocalValue<T> out{*value};
        const TarvResult r = cfg->GetValue(profile, id, &out);
        *value = out.Value();
        return r;
    }
    std::vector<uint32_t> Enumerated() { return testing::EnumeratedIds(cfg); }

    FakeStore store;
    CXAVOModCtrlCfgInterface* cfg = nullptr;
};

TEST_F(InterfaceSettings, IdsAscendingWithTheFlagThenTheTwoOwnIds) {
    for (uint32_t id : {0x4009A00u, 0x4009901u, kCfgInterfacePassword, kCfgInterfacePasswordIsSet}) {
        store.PutValue(0, id, uint32_t(1));
    }
    store.PutValue(11, 0x4009950u, uint32_t(1));  // another profile's id is not the store's set
    Remake();
    EXPECT_EQ(Enumerated(),
              (std::vector<uint32_t>{0x4009901u, kCfgInterfacePassword, kCfgInterfaceMemoryFlag, 0x4009A00u,
                                     kCfgCheckInterfacePassword, kCfgInterfacePasswordIsSet}))
        << "0x40099B9 held by the store is listed once, last";
    EXPECT_EQ(cfg->RepublishedIds(), (std::vector<uint32_t>{0x4009901u, kCfgInterfaceMemoryFlag, 0x4009A00u}))
        << "the password is not republished";
    EXPECT_EQ(cfg->EnumerateIds(nullptr), TARV_E_INVALIDARG);

    store.PutValue(0, 0x4009902u, uint32_t(1));
    EXPECT_EQ(Enumerated().size(), 6u) << "the set is the store's at creation";

    // A store that claims more than it wrote, or fails to list, gives what
    // the buffer holds, or nothing.
    store.claimExtra = 1000;
    Remake();
    EXPECT_EQ(Enumerated().size(), 7u);
    store.claimExtra = 0;
    store.itemIdsResult = TARV_E_FAIL;
    Remake();
    EXPECT_EQ(Enumerated(), (std::vector<uint32_t>{kCfgInterfaceMemoryFlag, kCfgCheckInterfacePassword,
                                                   kCfgInterfacePasswordIsSet}));
}

TEST_F(InterfaceSettings, MemoryFlagIsOneValueForEveryProfileAndNeverStored) {
    Remake();
    bool flag = true;
    EXPECT_EQ(Read(kCfgInterfaceMemoryFlag, &flag), 0);
    EXPECT_FALSE(flag) << "false at creation";
    EXPECT_EQ(Write(kCfgInterfaceMemoryFlag, true, 11, 7), 0);
    flag = false;
    EXPECT_EQ(Read(kCfgInterfaceMemoryFlag, &flag, 0), 0);
    EXPECT_TRUE(flag) << "written in profile 11, read in profile 0";
    EXPECT_EQ(Write(kCfgInterfaceMemoryFlag, std::u16string(u"false")), 0) << "a text is taken silently";
    EXPECT_EQ(Write(kCfgInterfaceMemoryFlag, uint32_t(0)), 0);
    EXPECT_EQ(Read(kCfgInterfaceMemoryFlag, &flag), 0);
    EXPECT_TRUE(flag) << "and changes nothing";
    uint32_t number = 5;
    EXPECT_EQ(Read(kCfgInterfaceMemoryFlag, &number), 0);
    EXPECT_EQ(number, 5u) << "a reader of another type keeps its value";
    EXPECT_FALSE(store.Called("SetValue")) << "the flag never reaches the store";
    EXPECT_FALSE(store.Called("GetValue"));
    Remake();
    EXPECT_EQ(Read(kCfgInterfaceMemoryFlag, &flag), 0);
    EXPECT_FALSE(flag) << "a new configurable starts false again";
}

TEST_F(InterfaceSettings, MemoryFlagUnderConcurrentReadersAndWriters) {
    Remake();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                if (t % 2) {
                    TarvLocalValue<bool> v{(i % 2) == 0};
                    cfg->SetValue(0, t, kCfgInterfaceMemoryFlag, &v);
                } else {
                    TarvLocalValue<bool> v;
                    EXPECT_EQ(cfg->GetValue(t, kCfgInterfaceMemoryFlag, &v), 0);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
}

#ifndef _WIN32
// A bool value that comes into the probe whenever a configurable copies it,
// or copies into it.
class ProbedFlag : public CSimpleSerializable<bool> {
public:
    ProbedFlag(testing::OverlapProbe* probe, bool value) : CSimpleSerializable<bool>(value), probe_(probe) {}
    TarvResult Serialize(ITarvArchive* archive) override {
        probe_->Enter();
        return CSimpleSerializable<bool>::Serialize(archive);
    }
    void CopyFrom(ITarvSerializable* source) override {
        probe_->Enter();
        CSimpleSerializable<bool>::CopyFrom(source);
    }

private:
    testing::OverlapProbe* probe_;
};

// A reader never copies the flag while a writer is inside it: held in the
// middle of a write, the writer keeps the reader out until it is let go.
TEST_F(InterfaceSettings, MemoryFlagReadersWaitForTheWriterInside) {
    Remake();
    testing::OverlapProbe probe;
    TarvInterfaceInPlace<ProbedFlag> written(&probe, true);
    TarvInterfaceInPlace<ProbedFlag> read(&probe, false);
    TarvResult wrote = 1, got = 1;
    std::thread writer([&] { wrote = cfg->SetValue(0, 0, kCfgInterfaceMemoryFlag, &written); });
    std::thread reader;
    const bool first = probe.AwaitFirst();
    if (first) reader = std::thread([&] { got = cfg->GetValue(0, kCfgInterfaceMemoryFlag, &read); });
    const bool released = probe.ReleaseOnceTheOthersWaitOrCameIn(first ? 1 : 0);
    writer.join();
    if (reader.joinable()) reader.join();
    ASSERT_TRUE(first) << "the write never reached the value";
    EXPECT_TRUE(released) << "the reader neither came in nor waited on a lock";
    EXPECT_EQ(probe.Entries(), 2);
    EXPECT_EQ(probe.Overlaps(), 0) << "the reader copied the flag while the writer was inside it";
    EXPECT_EQ(wrote, 0);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(read.Value()) << "and read what was written";
}
#endif

// The interface password follows the global settings' one rule: absent, not
// set or empty is no password; any other store answer is a password no
// candidate matches.
TEST_F(InterfaceSettings, PasswordCheckAndFlag) {
    struct Case {
        const char* what;
        std::function<void(FakeStore&)> stored;
        std::function<TarvResult(InterfaceSettings*)> candidate;
        TarvResult expected;
        bool isSet;
    };
    auto wide = [](std::u16string s) {
        return [s](InterfaceSettings* t) { return t->Write(kCfgCheckInterfacePassword, s); };
    };
    auto put = [](auto v) { return [v](FakeStore& s) { s.PutValue(0, kCfgInterfacePassword, v); }; };
    auto fail = [](TarvResult r) { return [r](FakeStore& s) { s.failGet[kCfgInterfacePassword] = r; }; };
    const Case cases[] = {
        {"absent, empty candidate", [](FakeStore&) {}, wide(u""), 0, false},
        {"absent, a candidate", [](FakeStore&) {}, wide(u"x"), TARV_E_REJECTED, false},
        {"not set", fail(TARV_E_NOTSET), wide(u""), 0, false},
        {"stored empty", put(std::u16string()), wide(u""), 0, false},
        {"equal", put(std::u16string(u"Pa55")), wide(u"Pa55"), 0, true},
        {"case", put(std::u16string(u"Pa55")), wide(u"pa55"), TARV_E_REJECTED, true},
        {"prefix", put(std::u16string(u"Pa55")), wide(u"Pa5"), TARV_E_REJECTED, true},
        {"NUL inside", put(std::u16string(u"Pa55")), wide(std::u16string(u"Pa55\0x", 6)), TARV_E_REJECTED, true},
        {"empty against a password", put(std::u16string(u"Pa55")), wide(u""), TARV_E_REJECTED, true},
        {"narrow candidate", put(std::u16string(u"Pa55")),
         [](InterfaceSettings* t) { return t->Write(kCfgCheckInterfacePassword, std::string("Pa55")); },
         TARV_E_REJECTED, true},
        {"bool candidate", [](FakeStore&) {},
         [](InterfaceSettings* t) { return t->Write(kCfgCheckInterfacePassword, false); }, TARV_E_REJECTED,
         false},
        {"store fails", fail(TARV_E_FAIL), wide(u""), TARV_E_REJECTED, true},
        {"stored narrow", put(std::string("Pa55")), wide(u""), TARV_E_REJECTED, true},
        {"stored number", put(uint32_t(0)), wide(u""), TARV_E_REJECTED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.Clear();
        store.failGet.clear();
        c.stored(store);
        Remake();
        store.calls.clear();
        EXPECT_EQ(c.candidate(this), c.expected);
        EXPECT_FALSE(store.Called("SetValue")) << "a check stores nothing";
        bool isSet = !c.isSet;
        EXPECT_EQ(Read(kCfgInterfacePasswordIsSet, &isSet), 0);
        EXPECT_EQ(isSet, c.isSet);
    }
}

TEST_F(InterfaceSettings, PasswordIsNeverReadBackAndItsChecksAreThrottled) {
    store.PutValue(0, kCfgInterfacePassword, std::u16string(u"Pa55"));
    store.PutValue(11, kCfgInterfacePassword, std::u16string(u"eleven"));
    Remake();
    std::u16string text = u"unchanged";
    EXPECT_EQ(Read(kCfgInterfacePassword, &text), TARV_E_WRITEONLY);
    EXPECT_EQ(Read(kCfgCheckInterfacePassword, &text), TARV_E_WRITEONLY);
    EXPECT_EQ(text, u"unchanged");

    EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"eleven"), 11), 0) << "at its own profile";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"x")), TARV_E_REJECTED);
    store.calls.clear();
    EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"Pa55")), TARV_E_REJECTED)
        << "locked after three failures";
    EXPECT_FALSE(store.Called("GetValue")) << "a locked check reads nothing";

    // A write of the flag is stored, though reads stay computed.
    EXPECT_EQ(Write(kCfgInterfacePasswordIsSet, false), 0);
    EXPECT_TRUE(store.Called("SetValue 0 0 40099b9"));
    bool isSet = false;
    EXPECT_EQ(Read(kCfgInterfacePasswordIsSet, &isSet), 0);
    EXPECT_TRUE(isSet);
}

#ifndef _WIN32
// However many failures came before, the right password passes a minute
// after the last one, as the global settings' checks do.
TEST_F(InterfaceSettings, TheCheckLockLastsAMinuteAtMost) {
    store.PutValue(0, kCfgInterfacePassword, std::u16string(u"Pa55"));
    Remake();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"x")), TARV_E_REJECTED);
        sim::AdvanceClock(CheckThrottle::kLongestDelayMs);  // each failure waits out the lock before it
    }
    EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"x")), TARV_E_REJECTED);
    sim::AdvanceClock(59999);
    EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"Pa55")), TARV_E_REJECTED) << "one ms short";
    sim::AdvanceClock(1);
    EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"Pa55")), 0);
}
#endif

TEST_F(InterfaceSettings, ProfileSlotsAskTheStoreWhetherTheProfileExists) {
    Remake();
    store.absentProfiles = {5};
    struct Case {
        const char* what;
        std::function<TarvResult()> call;
        TarvResult expected;
        const char* storeCall;  // made, or null when the store is left alone
    };
    const Case cases[] = {
        {"copy from a missing profile", [&] { return cfg->CopyProfile(11, 5); }, TARV_E_INVALIDARG, nullptr},
        {"copy from a profile", [&] { return cfg->CopyProfile(5, 11); }, 0, "CopyProfile 5 11"},
        {"remove a missing profile", [&] { return cfg->RemoveProfile(5); }, TARV_E_INVALIDARG, nullptr},
        {"remove a profile", [&] { return cfg->RemoveProfile(11); }, 0, "RemoveProfile 11"},
        {"reset", [&] { return cfg->ResetProfile(5); }, 0, "CopyProfile 5 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.calls.clear();
        EXPECT_EQ(c.call(), c.expected);
        if (c.storeCall != nullptr) {
            EXPECT_TRUE(store.Called(c.storeCall));
        } else {
            EXPECT_FALSE(store.Called("CopyProfile"));
            EXPECT_FALSE(store.Called("RemoveProfile"));
        }
    }
}

TEST_F(InterfaceSettings, PassThroughAndUpdates) {
    Remake();
    EXPECT_EQ(Write(0x4009901u, uint32_t(3)), 0);
    EXPECT_EQ(Write(0x4009902u, uint32_t(4), 0, 9), 0);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"SetValue 0 0 4009901", "Commit", "SetValue 9 0 4009902"}))
        << "batch 0 is committed at once";
    store.failSet[0x4009903u] = TARV_E_READONLY;
    EXPECT_EQ(Write(0x4009903u, uint32_t(4)), TARV_E_READONLY);
    uint32_t v = 0;
    EXPECT_EQ(Read(0x4009901u, &v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(Read(0x4009999u, &v), TARV_E_UNKNOWNITEM) << "the store's own answer";
    EXPECT_EQ(cfg->SetValue(0, 0, 0x4009901u, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(cfg->GetValue(0, 0x4009901u, nullptr), TARV_E_FAIL);

    store.calls.clear();
    store.endUpdateResult = TARV_E_FAIL;
    EXPECT_EQ(cfg->BeginUpdate(4), 0);
    EXPECT_EQ(cfg->EndUpdate(4), TARV_E_FAIL);
    store.endUpdateResult = 0;
    EXPECT_EQ(cfg->EndUpdate(4), 0);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"BeginUpdate 4", "EndUpdate 4", "EndUpdate 4", "Commit"}));
    EXPECT_EQ(cfg->GetId(), COMPONENT_CONFIG_INTERFACE);
}

TEST_F(InterfaceSettings, WithoutAStoreEverySlotFails) {
    Remake(false);
    TarvLocalValue<bool> v;
    for (uint32_t id : {kCfgInterfaceMemoryFlag, kCfgCheckInterfacePassword, kCfgInterfacePasswordIsSet,
                        kCfgInterfacePassword, 0x4009901u}) {
        EXPECT_EQ(cfg->SetValue(0, 0, id, &v), TARV_E_FAIL) << std::hex << id;
        EXPECT_EQ(cfg->GetValue(0, id, &v), TARV_E_FAIL) << std::hex << id;
    }
    EXPECT_EQ(cfg->BeginUpdate(0), TARV_E_FAIL);
    EXPECT_EQ(cfg->EndUpdate(0), TARV_E_FAIL);
    EXPECT_EQ(cfg->ResetProfile(0), TARV_E_FAIL);
    EXPECT_EQ(cfg->CopyProfile(0, 1), TARV_E_FAIL);
    EXPECT_EQ(cfg->RemoveProfile(0), TARV_E_FAIL);
    EXPECT_EQ(Enumerated(), (std::vector<uint32_t>{kCfgCheckInterfacePassword, kCfgInterfacePasswordIsSet}));
    EXPECT_EQ(cfg->Reserved12(1, 2, 3, 4, 5), 0);
}

#ifndef _WIN32
TEST_F(InterfaceSettings, ChecksAreTracedWithoutWhatTheyCheck) {
    using tarv_module_test::Traced;
    store.PutValue(0, kCfgInterfacePassword, std::u16string(u"Pa55"));
    store.failGet[kCfgInterfacePassword] = TARV_E_FAIL;
    Remake();
    sim::ClearTrace();
    EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"Pa55")), TARV_E_REJECTED);
    EXPECT_EQ(Traced(plat::kTraceLevelError, 4, {u"profile 0", u"0x80000000"}).size(), 1u);
    EXPECT_EQ(Traced(plat::kTraceLevelInformation, 3).size(), 1u);
    store.failGet.clear();
    EXPECT_EQ(Write(kCfgCheckInterfacePassword, std::u16string(u"Pa55")), 0);
    EXPECT_EQ(Traced(plat::kTraceLevelVerbose, 5).size(), 1u);
    for (const sim::TraceRecord& r : sim::TraceRecords()) {
        EXPECT_EQ(r.text.find(u"Pa55"), std::u16string::npos) << "a password in a trace";
    }
}
#endif

}  // namespace
}  // namespace ctrlcfg
