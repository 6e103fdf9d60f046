// The simulated VSS keeps the order the VSS documentation gives its backup
// components, so a sequence that passes here is one Windows accepts. Native
// build only: on Windows the real service is the contract.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarv/platform/com.h"
#include "tarv/platform/module.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/vss.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/module.h"
#include "tarv/sim/vss.h"
#include "tarv/sim/volume.h"

namespace {

enum class Step { Initialize, Context, WriterContext, BackupState, Start, Add, Do, Abort, Query, Delete };

constexpr plat::Guid kOldSet{0xA1A1A1A1, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

const char* Name(Step s) {
    switch (s) {
        case Step::Initialize: return "InitializeForBackup";
        case Step::Context: return "SetContext";
        case Step::WriterContext: return "SetContext(backup)";
        case Step::BackupState: return "SetBackupState";
        case Step::Start: return "StartSnapshotSet";
        case Step::Add: return "AddToSnapshotSet";
        case Step::Do: return "DoSnapshotSet";
        case Step::Abort: return "AbortBackup";
        case Step::Query: return "Query";
        case Step::Delete: return "DeleteSnapshots";
    }
    return "?";
}

class VssOrder : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::InstallVssApi();
        sim::AddVolume({u"C:\\", 3, u"NTFS", u"\\\\?\\Volume{c}\\", u"\\Device\\HarddiskVolume2", 1ull << 30});
        // The requester's thread has COM, as the VSS documentation asks.
        com_ = plat::ScopedComInit::Apartment();
        ASSERT_EQ(com_.result(), plat::kSOk);
        vssapi_.reset(plat::LoadLibraryExW((sim::SystemDirectory() + u"\\vssapi.dll").c_str(), 0));
        ASSERT_TRUE(vssapi_);
        create_ = reinterpret_cast<plat::CreateVssBackupComponentsFn>(
            plat::GetProcAddress(vssapi_.get(), "CreateVssBackupComponentsInternal"));
        ASSERT_NE(create_, nullptr);
    }

    plat::ComPtr<plat::VssBackupComponents> NewBackup() {
        plat::ComPtr<plat::VssBackupComponents> bc;
        EXPECT_EQ(create_(bc.receive()), plat::kSOk);
        return bc;
    }

    static plat::HResult Do(plat::VssBackupComponents* bc, Step step) {
        plat::Guid id{};
        switch (step) {
            case Step::Initialize: return plat::VssInitializeForBackup(bc);
            case Step::Context: return plat::VssSetContext(bc, plat::kVssCtxClientAccessible);
            case Step::WriterContext: return plat::VssSetContext(bc, 0);
            case Step::BackupState: return plat::VssSetBackupState(bc, true, false, plat::kVssBtFull, false);
            case Step::Start: return plat::VssStartSnapshotSet(bc, &id);
            case Step::Add: return plat::VssAddToSnapshotSet(bc, u"C:\\", plat::kGuidNull, &id);
            case Step::Do: {
                plat::ComPtr<plat::VssAsync> async;
                return plat::VssDoSnapshotSet(bc, async.receive());
            }
            case Step::Abort: return plat::VssAbortBackup(bc);
            case Step::Query: {
                plat::ComPtr<plat::VssEnumObject> e;
                return plat::VssQuery(bc, plat::kGuidNull, plat::kVssObjectNone, plat::kVssObjectSnapshot,
                                      e.receive());
            }
            case Step::Delete: {
                int32_t deleted = 0;
                plat::Guid nonDeleted{};
                return plat::VssDeleteSnapshots(bc, kOldSet, plat::kVssObjectSnapshotSet, false, &deleted,
                                                &nonDeleted);
            }
        }
        return plat::kEFail;
    }

    plat::ScopedComInit com_;
    plat::ScopedModule vssapi_;
    plat::CreateVssBackupComponentsFn create_ = nullptr;
};

TEST_F(VssOrder, TheDocumentedOrderMakesTheSet) {
    plat::ComPtr<plat::VssBackupComponents> bc = NewBackup();
    for (Step s : {Step::Initialize, Step::Context, Step::BackupState, Step::Query, Step::Start, Step::Add, Step::Do})
        EXPECT_EQ(Do(bc.get(), s), plat::kSOk) << Name(s);
    EXPECT_EQ(sim::Snapshots().size(), 1u);
    EXPECT_FALSE(sim::SnapshotSetInProgress());
}

struct OutOfOrder {
    std::vector<Step> before;  // each answers S_OK
    Step last;                 // answers VSS_E_BAD_STATE
};
void PrintTo(const OutOfOrder& c, std::ostream* os) {
    for (Step s : c.before) *os << Name(s) << ", ";
    *os << Name(c.last);
}
class VssOutOfOrder : public VssOrder, public ::testing::WithParamInterface<OutOfOrder> {};

TEST_P(VssOutOfOrder, AnswersBadState) {
    sim::AddSnapshot({kOldSet, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", u"\\\\?\\Volume{c}\\"});
    plat::ComPtr<plat::VssBackupComponents> bc = NewBackup();
    for (Step s : GetParam().before) ASSERT_EQ(Do(bc.get(), s), plat::kSOk) << Name(s);
    const size_t made = sim::Snapshots().size();
    EXPECT_EQ(Do(bc.get(), GetParam().last), plat::kVssEBadState);
    EXPECT_EQ(sim::Snapshots().size(), made) << "nothing is made or deleted out of order";
}

constexpr Step I = Step::Initialize, C = Step::Context, S = Step::Start, A = Step::Add, D = Step::Do;
INSTANTIATE_TEST_SUITE_P(
    Sequences, VssOutOfOrder,
    ::testing::Values(OutOfOrder{{}, Step::Context}, OutOfOrder{{}, Step::BackupState}, OutOfOrder{{}, Step::Start},
                      OutOfOrder{{}, Step::Abort}, OutOfOrder{{I}, Step::Query},
                      OutOfOrder{{}, Step::Delete}, OutOfOrder{{I}, Step::Delete},
                      OutOfOrder{{I, C}, Step::Context},                 // once only
                      OutOfOrder{{I, C, S}, Step::WriterContext},        // not after the set began
                      OutOfOrder{{I, C}, Step::Add}, OutOfOrder{{I, C}, Step::Do},
                      OutOfOrder{{I, S, A}, Step::Do},                   // writers, and no metadata gathered
                      OutOfOrder{{I, Step::WriterContext, S, A}, Step::Do},
                      OutOfOrder{{I, C, S, A, D}, Step::Do},             // one set per object
                      OutOfOrder{{I, C, S, A, D}, Step::Add}, OutOfOrder{{I, C, S, A, D}, Step::Start}));

// A set is deleted once the object has its context; a set that is gone is
// not found.
TEST_F(VssOrder, DeleteAfterInitialisationAndContextRemovesTheSet) {
    sim::AddSnapshot({kOldSet, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", u"\\\\?\\Volume{c}\\"});
    plat::ComPtr<plat::VssBackupComponents> bc = NewBackup();
    for (Step s : {Step::Initialize, Step::Context}) ASSERT_EQ(Do(bc.get(), s), plat::kSOk) << Name(s);
    EXPECT_EQ(Do(bc.get(), Step::Delete), plat::kSOk);
    EXPECT_TRUE(sim::Snapshots().empty());
    EXPECT_EQ(Do(bc.get(), Step::Delete), plat::kVssEObjectNotFound);
}

TEST_F(VssOrder, ASetLeftInProgressRefusesTheNextUntilAborted) {
    plat::ComPtr<plat::VssBackupComponents> first = NewBackup();
    for (Step s : {I, C, S, A}) ASSERT_EQ(Do(first.get(), s), plat::kSOk) << Name(s);
    EXPECT_TRUE(sim::SnapshotSetInProgress());

    plat::ComPtr<plat::VssBackupComponents> second = NewBackup();
    for (Step s : {I, C}) ASSERT_EQ(Do(second.get(), s), plat::kSOk) << Name(s);
    EXPECT_EQ(Do(second.get(), S), plat::kVssESnapshotSetInProgress);
    EXPECT_EQ(Do(second.get(), Step::Abort), plat::kSOk) << "nothing of its own is under way: ignored";
    EXPECT_EQ(Do(second.get(), S), plat::kVssESnapshotSetInProgress) << "another object's set is not ended";

    EXPECT_EQ(Do(first.get(), Step::Abort), plat::kSOk);
    EXPECT_FALSE(sim::SnapshotSetInProgress());
    for (Step s : {S, A, D}) EXPECT_EQ(Do(second.get(), s), plat::kSOk) << Name(s);
}

TEST_F(VssOrder, ASetStaysInProgressWhenItsObjectGoesWithoutAborting) {
    {
        plat::ComPtr<plat::VssBackupComponents> gone = NewBackup();
        for (Step s : {I, C, S}) ASSERT_EQ(Do(gone.get(), s), plat::kSOk) << Name(s);
    }
    plat::ComPtr<plat::VssBackupComponents> next = NewBackup();
    for (Step s : {I, C}) ASSERT_EQ(Do(next.get(), s), plat::kSOk) << Name(s);
    EXPECT_EQ(Do(next.get(), S), plat::kVssESnapshotSetInProgress);
}

TEST_F(VssOrder, ACreationStillPendingKeepsTheSetInProgress) {
    sim::SetAsyncStatus(plat::kVssSAsyncPending);
    plat::ComPtr<plat::VssBackupComponents> bc = NewBackup();
    for (Step s : {I, C, S, A, D}) ASSERT_EQ(Do(bc.get(), s), plat::kSOk) << Name(s);
    EXPECT_TRUE(sim::SnapshotSetInProgress());
    EXPECT_EQ(Do(bc.get(), Step::Abort), plat::kSOk);
    EXPECT_FALSE(sim::SnapshotSetInProgress());
}

TEST_F(VssOrder, QueryTakesOnlyTheDocumentedArguments) {
    plat::ComPtr<plat::VssBackupComponents> bc = NewBackup();
    for (Step s : {I, C}) ASSERT_EQ(Do(bc.get(), s), plat::kSOk);
    constexpr plat::HResult kEInvalidArg = static_cast<plat::HResult>(0x80070057u);
    const plat::Guid some{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    struct Args {
        plat::Guid id;
        int32_t queried;
        int32_t returned;
    };
    for (const Args& a : {Args{some, plat::kVssObjectNone, plat::kVssObjectSnapshot},
                          Args{plat::kGuidNull, plat::kVssObjectSnapshot, plat::kVssObjectSnapshot},
                          Args{plat::kGuidNull, plat::kVssObjectNone, plat::kVssObjectSnapshotSet}}) {
        plat::ComPtr<plat::VssEnumObject> e;
        EXPECT_EQ(plat::VssQuery(bc.get(), a.id, a.queried, a.returned, e.receive()), kEInvalidArg);
        EXPECT_FALSE(e);
    }
}

}  // namespace
#endif
