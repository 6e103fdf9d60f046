// The simulated ports built on COM (VSS, network configuration) answer
// CO_E_NOTINITIALIZED to a thread that has not initialised COM, or has
// uninitialised it since, and do nothing for it: an unbalanced
// CoUninitialize shows in what the caller's next call answers. Native only:
// on Windows the real runtime is the contract.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarv/platform/com.h"
#include "tarv/platform/module.h"
#include "tarv/platform/netcfg.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/vss.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/com.h"
#include "tarv/sim/module.h"
#include "tarv/sim/netcfg.h"
#include "tarv/sim/volume.h"
#include "tarv/sim/vss.h"

namespace {

constexpr plat::HResult kCoENotInitialized = static_cast<plat::HResult>(0x800401F0u);
constexpr plat::Guid kSet{0xA1A1A1A1, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

using Calls = std::vector<std::pair<const char*, std::function<plat::HResult()>>>;

// One object of every kind each port hands out, made while COM is
// initialised on the test thread; then every method, to be called with COM
// or without it.
class ComPorts : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::InstallVssApi();
        sim::RegisterVssCoordinator();
        sim::AddVolume({u"C:\\", 3, u"NTFS", u"\\\\?\\Volume{c}\\", u"\\Device\\HarddiskVolume2", 1ull << 30});
        sim::AddSnapshot({kSet, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", u"\\\\?\\Volume{c}\\"});
        sim::AddNetComponent(u"JOVTREM", {{true}});
        vssapi_.reset(plat::LoadLibraryExW((sim::SystemDirectory() + u"\\vssapi.dll").c_str(), 0));
        ASSERT_TRUE(vssapi_);
        create_ = reinterpret_cast<plat::CreateVssBackupComponentsFn>(
            plat::GetProcAddress(vssapi_.get(), "CreateVssBackupComponentsInternal"));
        ASSERT_NE(create_, nullptr);

        com_ = plat::ScopedComInit::Apartment();
        ASSERT_EQ(com_.result(), plat::kSOk);
        ASSERT_EQ(create_(backup_.receive()), plat::kSOk);
        ASSERT_EQ(plat::VssInitializeForBackup(backup_.get()), plat::kSOk);
        ASSERT_EQ(plat::VssSetContext(backup_.get(), plat::kVssCtxClientAccessible), plat::kSOk);
        ASSERT_EQ(plat::VssQuery(backup_.get(), plat::kGuidNull, plat::kVssObjectNone, plat::kVssObjectSnapshot,
                                 enum_.receive()),
                  plat::kSOk);
        plat::Guid id{};
        ASSERT_EQ(plat::VssStartSnapshotSet(backup_.get(), &id), plat::kSOk);
        ASSERT_EQ(plat::VssAddToSnapshotSet(backup_.get(), u"C:\\", plat::kGuidNull, &id), plat::kSOk);
        ASSERT_EQ(plat::VssDoSnapshotSet(backup_.get(), async_.receive()), plat::kSOk);
        ASSERT_EQ(plat::CoCreateInstance(plat::kClsidVssSnapshotMgmt, plat::kClsctxAll, plat::kIidIVssSnapshotMgmt,
                                         mgmt_.receiveVoid()),
                  plat::kSOk);
        ASSERT_EQ(plat::VssGetProviderMgmtInterface(mgmt_.get(), plat::kVssSoftwareProviderId,
                                                    plat::kIidIVssDifferentialSoftwareSnapshotMgmt,
                                                    diff_.receiveVoid()),
                  plat::kSOk);

        ASSERT_EQ(plat::CoCreateInstance(plat::kClsidCNetCfg, plat::kClsctxInprocServer, plat::kIidINetCfg,
                                         cfg_.receiveVoid()),
                  plat::kSOk);
        ASSERT_EQ(cfg_.queryInterface(plat::kIidINetCfgLock, &lock_), plat::kSOk);
        ASSERT_EQ(plat::NetCfgInitialize(cfg_.get()), plat::kSOk);
        ASSERT_EQ(plat::NetCfgFindComponent(cfg_.get(), u"JOVTREM", component_.receive()), plat::kSOk);
        ASSERT_EQ(component_.queryInterface(plat::kIidINetCfgComponentBindings, &bindings_), plat::kSOk);
        ASSERT_EQ(plat::NetCfgEnumBindingPaths(bindings_.get(), plat::kEbpAbove, paths_.receive()), plat::kSOk);
        ASSERT_EQ(plat::NetCfgEnumNext(paths_.get(), path_.receive()), plat::kSOk);
        ASSERT_EQ(plat::NetCfgEnumReset(paths_.get()), plat::kSOk);
    }

    void TearDown() override {
        path_.reset();
        paths_.reset();
        bindings_.reset();
        component_.reset();
        lock_.reset();
        cfg_.reset();
        diff_.reset();
        mgmt_.reset();
        async_.reset();
        enum_.reset();
        backup_.reset();
        com_.reset();
        vssapi_.reset();
        EXPECT_EQ(sim::LiveComObjects(), 0);
        EXPECT_EQ(sim::LiveTaskMemory(), 0);
        EXPECT_EQ(sim::SnapshotPropsOutstanding(), 0);
        EXPECT_EQ(sim::ComInitDepth(), 0);
        EXPECT_EQ(sim::StrayCalls(), std::vector<std::string>{});
    }

    // Every method of both ports on the objects above; what one hands out is
    // given back at once.
    Calls Methods() {
        plat::VssBackupComponents* bc = backup_.get();
        return {
            {"CreateVssBackupComponents",
             [this] {
                 plat::ComPtr<plat::VssBackupComponents> other;
                 return create_(other.receive());
             }},
            {"InitializeForBackup", [bc] { return plat::VssInitializeForBackup(bc); }},
            {"SetContext", [bc] { return plat::VssSetContext(bc, plat::kVssCtxClientAccessible); }},
            {"SetBackupState", [bc] { return plat::VssSetBackupState(bc, true, false, plat::kVssBtFull, false); }},
            {"StartSnapshotSet",
             [bc] {
                 plat::Guid id{};
                 return plat::VssStartSnapshotSet(bc, &id);
             }},
            {"AddToSnapshotSet",
             [bc] {
                 plat::Guid id{};
                 return plat::VssAddToSnapshotSet(bc, u"C:\\", plat::kGuidNull, &id);
             }},
            {"DoSnapshotSet",
             [bc] {
                 plat::ComPtr<plat::VssAsync> async;
                 return plat::VssDoSnapshotSet(bc, async.receive());
             }},
            {"AbortBackup", [bc] { return plat::VssAbortBackup(bc); }},
            {"Query",
             [bc] {
                 plat::ComPtr<plat::VssEnumObject> e;
                 return plat::VssQuery(bc, plat::kGuidNull, plat::kVssObjectNone, plat::kVssObjectSnapshot,
                                       e.receive());
             }},
            {"DeleteSnapshots",
             [bc] {
                 int32_t deleted = 0;
                 plat::Guid nonDeleted{};
                 return plat::VssDeleteSnapshots(bc, kSet, plat::kVssObjectSnapshotSet, false, &deleted,
                                                 &nonDeleted);
             }},
            {"IVssAsync::Wait", [this] { return plat::VssAsyncWait(async_.get(), 0xFFFFFFFFu); }},
            {"IVssAsync::QueryStatus",
             [this] {
                 plat::HResult status = 0;
                 return plat::VssAsyncQueryStatus(async_.get(), &status);
             }},
            {"IVssEnumObject::Next",
             [this] {
                 plat::VssObjectProp prop{};
                 uint32_t fetched = 0;
                 return plat::VssEnumNext(enum_.get(), 1, &prop, &fetched);
             }},
            {"GetProviderMgmtInterface",
             [this] {
                 plat::ComPtr<plat::VssDifferentialSoftwareSnapshotMgmt> other;
                 return plat::VssGetProviderMgmtInterface(mgmt_.get(), plat::kVssSoftwareProviderId,
                                                          plat::kIidIVssDifferentialSoftwareSnapshotMgmt,
                                                          other.receiveVoid());
             }},
            {"ChangeDiffAreaMaximumSize",
             [this] { return plat::VssChangeDiffAreaMaximumSize(diff_.get(), u"C:\\", u"C:\\", 1 << 20); }},
            {"INetCfg::FindComponent",
             [this] {
                 plat::ComPtr<plat::NetCfgComponent> other;
                 return plat::NetCfgFindComponent(cfg_.get(), u"JOVTREM", other.receive());
             }},
            {"INetCfgLock::AcquireWriteLock",
             [this] {
                 plat::ScopedCoMem<char16_t> holder;
                 return plat::NetCfgAcquireWriteLock(lock_.get(), 0, u"test", holder.receive());
             }},
            {"INetCfgLock::ReleaseWriteLock", [this] { return plat::NetCfgReleaseWriteLock(lock_.get()); }},
            {"EnumBindingPaths",
             [this] {
                 plat::ComPtr<plat::EnumNetCfgBindingPath> other;
                 return plat::NetCfgEnumBindingPaths(bindings_.get(), plat::kEbpAbove, other.receive());
             }},
            {"IEnumNetCfgBindingPath::Reset", [this] { return plat::NetCfgEnumReset(paths_.get()); }},
            {"IEnumNetCfgBindingPath::Next",
             [this] {
                 plat::ComPtr<plat::NetCfgBindingPath> other;
                 return plat::NetCfgEnumNext(paths_.get(), other.receive());
             }},
            {"GetPathToken",
             [this] {
                 plat::ScopedCoMem<char16_t> token;
                 return plat::NetCfgPathGetToken(path_.get(), token.receive());
             }},
            {"IsEnabled", [this] { return plat::NetCfgPathIsEnabled(path_.get()); }},
            {"Enable", [this] { return plat::NetCfgPathEnable(path_.get(), false); }},
            {"INetCfg::Apply", [this] { return plat::NetCfgApply(cfg_.get()); }},
            {"INetCfg::Cancel", [this] { return plat::NetCfgCancel(cfg_.get()); }},
            {"INetCfg::Uninitialize", [this] { return plat::NetCfgUninitialize(cfg_.get()); }},
        };
    }

    // Each method's answer, by name, for a caller without COM.
    static void ExpectAllRefused(const std::vector<std::pair<const char*, plat::HResult>>& answers, size_t calls) {
        EXPECT_EQ(answers.size(), calls);
        for (const auto& [name, hr] : answers) EXPECT_EQ(hr, kCoENotInitialized) << name;
    }
    static std::vector<std::pair<const char*, plat::HResult>> CallAll(const Calls& calls) {
        std::vector<std::pair<const char*, plat::HResult>> out;
        for (const auto& [name, call] : calls) out.emplace_back(name, call());
        return out;
    }
    // Nothing a refused call could have done was done.
    static void ExpectNothingDone() {
        EXPECT_EQ(sim::Snapshots().size(), 2u) << "neither deleted nor made";
        EXPECT_FALSE(sim::DiffAreaMaximum(u"C:\\").has_value());
        EXPECT_FALSE(sim::NetWriteLocked());
        EXPECT_EQ(sim::NetApplied(), 0u);
        EXPECT_TRUE(sim::NetPaths(u"JOVTREM")[0].enabled);
        EXPECT_EQ(sim::LiveTaskMemory(), 0) << "no token or holder name handed out";
    }

    plat::ScopedModule vssapi_;
    plat::CreateVssBackupComponentsFn create_ = nullptr;
    plat::ScopedComInit com_;
    plat::ComPtr<plat::VssBackupComponents> backup_;
    plat::ComPtr<plat::VssEnumObject> enum_;
    plat::ComPtr<plat::VssAsync> async_;
    plat::ComPtr<plat::VssSnapshotMgmt> mgmt_;
    plat::ComPtr<plat::VssDifferentialSoftwareSnapshotMgmt> diff_;
    plat::ComPtr<plat::NetCfg> cfg_;
    plat::ComPtr<plat::NetCfgLock> lock_;
    plat::ComPtr<plat::NetCfgComponent> component_;
    plat::ComPtr<plat::NetCfgComponentBindings> bindings_;
    plat::ComPtr<plat::EnumNetCfgBindingPath> paths_;
    plat::ComPtr<plat::NetCfgBindingPath> path_;
};

// After the thread's last CoUninitialize every method is refused; once COM
// is initialised again they answer as before.
TEST_F(ComPorts, AThreadThatUninitialisedComIsRefusedByEveryMethod) {
    com_.reset();
    ASSERT_EQ(sim::ComInitDepth(), 0);
    const Calls calls = Methods();
    ExpectAllRefused(CallAll(calls), calls.size());
    ExpectNothingDone();

    com_ = plat::ScopedComInit::Apartment();
    EXPECT_EQ(plat::VssChangeDiffAreaMaximumSize(diff_.get(), u"C:\\", u"C:\\", 1 << 20), plat::kSOk);
    EXPECT_EQ(plat::NetCfgPathIsEnabled(path_.get()), plat::kSOk);
}

// COM is the calling thread's: another thread that never initialised it is
// refused while the test thread's apartment stays as it was.
TEST_F(ComPorts, AnotherThreadWithoutComIsRefusedByEveryMethod) {
    const Calls calls = Methods();
    std::vector<std::pair<const char*, plat::HResult>> answers;
    int32_t depthThere = -1;
    std::thread other([&] {
        depthThere = sim::ComInitDepth();
        answers = CallAll(calls);
    });
    other.join();
    EXPECT_EQ(depthThere, 0);
    ExpectAllRefused(answers, calls.size());
    ExpectNothingDone();
    EXPECT_EQ(sim::ComInitDepth(), 1) << "the test thread's apartment";
}

}  // namespace
#endif
