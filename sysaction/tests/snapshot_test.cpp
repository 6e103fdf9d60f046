// Snapshot engine over the simulated VSS, and the snapshot commands' records
// on the pipe.
#include "fixture.h"
#include "snapshot_engine.h"
#include "text.h"
#include "tarv/platform/vss.h"
#include "tarv/sim/calls.h"
#include "tarv/sim/file.h"
#include "tarv/sim/volume.h"
#include "tarv/sim/vss.h"

namespace satest {
namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr plat::Guid kSetA{0xA1A1A1A1, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr plat::Guid kSetB{0xB2B2B2B2, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr plat::Guid kSetC{0xC3C3C3C3, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const std::u16string kIdA = u"{A1A1A1A1-2222-3333-4444-555555555555}";
const std::u16string kIdB = u"{B2B2B2B2-2222-3333-4444-555555555555}";
const std::u16string kVolC = u"\\\\?\\Volume{0000000c-0000-0000-0000-000000000000}\\";
const std::u16string kVolF = u"\\\\?\\Volume{0000000f-0000-0000-0000-000000000000}\\";

class Snapshots : public SysActionTest {
protected:
    void SetUp() override {
        SysActionTest::SetUp();
        sim::InstallVssApi();
        sim::RegisterVssCoordinator();
        sim::AddVolume({u"C:\\", 3, u"NTFS", kVolC, u"\\Device\\HarddiskVolume2", 100 * kGiB});
        sim::AddVolume({u"D:\\", 3, u"FAT32", u"\\\\?\\Volume{d}\\", u"\\Device\\HarddiskVolume3", kGiB});
        sim::AddVolume({u"E:\\", 2, u"NTFS", u"\\\\?\\Volume{e}\\", u"\\Device\\HarddiskVolume4", kGiB});
        sim::AddVolume({u"F:\\", 3, u"ntfs", kVolF, u"\\Device\\HarddiskVolume5", 50 * kGiB + 99});
    }
    static void OnlyAFat32Volume() {
        sim::Reset();
        sim::InstallVssApi();
        sim::AddVolume({u"D:\\", 3, u"FAT32", u"\\\\?\\Volume{d}\\", u"\\Device\\HarddiskVolume3", kGiB});
    }
    static void AddSet(const plat::Guid& set, int first) {
        for (const auto& vol : {kVolC, kVolF}) {
            sim::AddSnapshot({set, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + sa::Decimal(first++), vol});
        }
    }
};

TEST_F(Snapshots, FixedNtfsVolumesOnlyInAnyCase) {
    sim::AddVolume({u"G:\\", 3, u"NTFS", u"", u"", 0});
    sim::FailCall("GetVolumeInformationW G:\\", 21);
    std::vector<std::u16string> roots;
    ASSERT_TRUE(sa::SnapshotEngine::CollectVolumes(&roots));
    EXPECT_EQ(roots, (std::vector<std::u16string>{u"C:\\", u"F:\\"}));
    sim::FailCall("GetLogicalDriveStringsW", 5, 1);
    EXPECT_FALSE(sa::SnapshotEngine::CollectVolumes(&roots));
}

TEST_F(Snapshots, CreateMakesOneClientAccessibleSetOfEveryFixedNtfsVolume) {
    sim::SetNextSnapshotSetId(kSetA);
    sa::SnapshotEngine engine;
    ASSERT_TRUE(engine.CreateSnapshotSet(false));
    EXPECT_EQ(engine.setId, kIdA);
    EXPECT_TRUE(Logged("LoadLibraryExW C:\\Windows\\system32\\vssapi.dll 0")) << "from the system folder only";
    EXPECT_TRUE(Logged("CoInitializeSecurity -1 6 3 64"));
    EXPECT_TRUE(Logged("SetContext 29"));
    EXPECT_TRUE(Logged("SetBackupState 1 0 1 0"));
    EXPECT_TRUE(Logged("AddToSnapshotSet C:\\ {00000000-0000-0000-0000-000000000000}"));
    EXPECT_TRUE(Logged("AddToSnapshotSet F:\\ {00000000-0000-0000-0000-000000000000}"));
    EXPECT_TRUE(Logged("IVssAsync::Wait 4294967295"));
    ASSERT_EQ(engine.snapshotDevices.size(), 2u);
    EXPECT_EQ(engine.snapshotDevices[0].rfind(u"\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
    EXPECT_EQ(engine.volumeDevices,
              (std::vector<std::u16string>{u"\\Device\\HarddiskVolume2", u"\\Device\\HarddiskVolume5"}));
}

TEST_F(Snapshots, IncrementalIsTheBackupTypeAsked) {
    sa::SnapshotEngine engine;
    ASSERT_TRUE(engine.CreateSnapshotSet(true));
    EXPECT_TRUE(Logged("SetBackupState 1 0 2 0"));
}

TEST_F(Snapshots, CreatorIsBoundByTheFirstNameFound) {
    {
        // The internal name comes first: with it present no decorated name is asked.
        sa::SnapshotEngine engine;
        ASSERT_TRUE(engine.Prepare());
        EXPECT_TRUE(Logged("GetProcAddress CreateVssBackupComponentsInternal"));
        EXPECT_EQ(sim::CountCalls("GetProcAddress ?CreateVssBackupComponents"), 0u);
    }
    for (const char* name : {"?CreateVssBackupComponents@@YAJPEAPEAVIVssBackupComponents@@@Z",
                             "?CreateVssBackupComponents@@YGJPAPAVIVssBackupComponents@@@Z"}) {
        sim::InstallVssApi({name, "VssFreeSnapshotProperties"});
        sa::SnapshotEngine engine;
        EXPECT_TRUE(engine.CreateSnapshotSet(false)) << name;
    }
    sim::InstallVssApi({"VssFreeSnapshotProperties"});
    sa::SnapshotEngine engine;
    EXPECT_FALSE(engine.CreateSnapshotSet(false));
}

struct StepFailure {
    const char* operation;
    int64_t code;
};
void PrintTo(const StepFailure& f, std::ostream* os) { *os << f.operation; }

class CreateFailure : public Snapshots, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(CreateFailure, IsFalseWithEmptyListsAndEverythingReleased) {
    sim::FailCall(GetParam().operation, GetParam().code);
    {
        sa::SnapshotEngine engine;
        EXPECT_FALSE(engine.CreateSnapshotSet(false));
        EXPECT_TRUE(engine.snapshotDevices.empty());
        EXPECT_TRUE(engine.volumeDevices.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, CreateFailure,
                         ::testing::Values(StepFailure{"CoInitialize", 1}, StepFailure{"CoInitialize", 0x80004005},
                                           StepFailure{"CoInitializeSecurity", 0x80004005},
                                           StepFailure{"CreateVssBackupComponents", 0x80004001},
                                           StepFailure{"InitializeForBackup", 0x80042301},
                                           StepFailure{"SetContext", 0x80042301},
                                           StepFailure{"SetBackupState", 0x80042301},
                                           StepFailure{"StartSnapshotSet", 0x80042301},
                                           StepFailure{"AddToSnapshotSet", 0x8004230C},
                                           StepFailure{"DoSnapshotSet", 0x80042301},
                                           StepFailure{"IVssAsync::Wait", 0x80004005},
                                           StepFailure{"IVssAsync::QueryStatus", 0x80004005},
                                           StepFailure{"GetLogicalDriveStringsW", 5}));

// A set begun and not made is ended with AbortBackup, whichever step failed;
// otherwise VSS keeps it in progress and the machine's next set is refused.
class FailureAfterStart : public Snapshots, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(FailureAfterStart, EndsTheSetSoThatTheNextOneStarts) {
    sim::FailCall(GetParam().operation, GetParam().code, 1);
    {
        sa::SnapshotEngine engine;
        EXPECT_FALSE(engine.CreateSnapshotSet(false));
    }
    EXPECT_EQ(sim::CountCalls("AbortBackup"), 1u);
    EXPECT_FALSE(sim::SnapshotSetInProgress());
    sa::SnapshotEngine next;
    EXPECT_TRUE(next.CreateSnapshotSet(false));
}

INSTANTIATE_TEST_SUITE_P(Steps, FailureAfterStart,
                         ::testing::Values(StepFailure{"AddToSnapshotSet", 0x8004230C},
                                           StepFailure{"DoSnapshotSet", 0x80042306},
                                           StepFailure{"IVssAsync::Wait", 0x80004005},
                                           StepFailure{"IVssAsync::QueryStatus", 0x80004005}));

TEST_F(Snapshots, SetThatDidNotFinishIsEndedAndAMadeOneIsKept) {
    for (plat::HResult status : {plat::kVssSAsyncPending, plat::kVssSAsyncCancelled}) {
        sim::Reset();
        SetUp();
        sim::SetAsyncStatus(status);
        {
            sa::SnapshotEngine engine;
            EXPECT_FALSE(engine.CreateSnapshotSet(false)) << std::hex << status;
        }
        EXPECT_EQ(sim::CountCalls("AbortBackup"), 1u) << std::hex << status;
        sim::SetAsyncStatus(plat::kVssSAsyncFinished);
        sa::SnapshotEngine next;
        EXPECT_TRUE(next.CreateSnapshotSet(false)) << std::hex << status;
        EXPECT_EQ(sim::CountCalls("AbortBackup"), 1u) << "a made set is not aborted";
    }
    // Refused before any set began: there is nothing to end.
    sim::FailCall("SetBackupState", 0x80042301);
    sa::SnapshotEngine refused;
    EXPECT_FALSE(refused.CreateSnapshotSet(false));
    EXPECT_EQ(sim::CountCalls("AbortBackup"), 1u);
}

TEST_F(Snapshots, CancelledOrFailedAsyncSnapshotIsAFailure) {
    for (plat::HResult status : {plat::kVssSAsyncCancelled, static_cast<plat::HResult>(0x80042316u)}) {
        sim::SetAsyncStatus(status);
        sa::SnapshotEngine engine;
        EXPECT_FALSE(engine.CreateSnapshotSet(false)) << std::hex << status;
    }
}

TEST_F(Snapshots, NoFixedNtfsVolumeCreatesNothing) {
    OnlyAFat32Volume();
    sa::SnapshotEngine engine;
    EXPECT_FALSE(engine.CreateSnapshotSet(false));
    EXPECT_EQ(sim::CountCalls("AddToSnapshotSet"), 0u);
}

// Nothing is asked of COM or VSS for a set that could hold no volume.
TEST_F(Snapshots, NoFixedNtfsVolumeIsKnownBeforeVssIsTouched) {
    OnlyAFat32Volume();
    sa::SnapshotEngine engine;
    EXPECT_FALSE(engine.CreateSnapshotSet(false));
    for (const char* call : {"CoInitialize", "LoadLibraryExW", "CreateVssBackupComponents", "StartSnapshotSet"})
        EXPECT_EQ(sim::CountCalls(call), 0u) << call;
}

// Position of the last call-log line that begins with prefix.
std::ptrdiff_t LastCall(const std::string& prefix) {
    const auto& log = sim::CallLog();
    for (size_t i = log.size(); i-- > 0;)
        if (log[i].rfind(prefix, 0) == 0) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

TEST_F(Snapshots, ComIsUninitialisedBeforeVssapiIsUnloaded) {
    {
        sa::SnapshotEngine engine;
        ASSERT_TRUE(engine.CreateSnapshotSet(false));
    }
    ASSERT_GE(LastCall("CoUninitialize"), 0);
    EXPECT_LT(LastCall("CoUninitialize"), LastCall("FreeLibrary"));
}

// On a thread whose COM is set up already the engine's CoInitialize answers
// S_FALSE (a reference it must give back) or RPC_E_CHANGED_MODE (none to
// give back); either way the engine does no VSS work and leaves the
// apartment as it found it.
TEST_F(Snapshots, AnApartmentTheEngineDidNotSetUpIsLeftAsItWas) {
    for (uint32_t coinit : {plat::kCoinitApartmentThreaded, plat::kCoinitMultithreaded}) {
        for (bool create : {true, false}) {
            SCOPED_TRACE(std::string(coinit == plat::kCoinitMultithreaded ? "multithreaded" : "single-threaded") +
                         (create ? ", create" : ", maximum size"));
            SetUp();
            plat::ScopedComInit caller = plat::ScopedComInit::WithFlags(coinit);
            ASSERT_EQ(caller.result(), plat::kSOk);
            {
                sa::SnapshotEngine engine;
                EXPECT_FALSE(create ? engine.CreateSnapshotSet(false) : engine.SetMaximumSize(10));
                EXPECT_EQ(sim::ComInitDepth(), 1) << "the engine holds nothing of its own";
            }
            EXPECT_EQ(sim::ComInitDepth(), 1) << "the caller's reference is the caller's";
            for (const char* call : {"CoInitializeSecurity", "CreateVssBackupComponents", "CoCreateInstance"})
                EXPECT_EQ(sim::CountCalls(call), 0u) << call;
        }
    }
}

TEST_F(Snapshots, QueryFindsTheSetsSnapshotsInEnumerationOrderAndFreesAll) {
    AddSet(kSetB, 1);
    AddSet(kSetA, 3);
    sim::AddSnapshot({kSetC, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy9", kVolC});
    sa::SnapshotEngine engine;
    ASSERT_TRUE(engine.Prepare());
    engine.setId = kIdA;
    ASSERT_TRUE(engine.QuerySet());
    EXPECT_EQ(engine.snapshotDevices, (std::vector<std::u16string>{u"\\Device\\HarddiskVolumeShadowCopy3",
                                                                   u"\\Device\\HarddiskVolumeShadowCopy4"}));
    EXPECT_EQ(engine.volumeDevices,
              (std::vector<std::u16string>{u"\\Device\\HarddiskVolume2", u"\\Device\\HarddiskVolume5"}));
    EXPECT_EQ(sim::CountCalls("VssFreeSnapshotProperties"), 5u);
}

TEST_F(Snapshots, QueryFailsOnEnumerationErrorUnknownSetAndUnparsedId) {
    AddSet(kSetA, 1);
    sa::SnapshotEngine engine;
    ASSERT_TRUE(engine.Prepare());
    engine.setId = kIdA;
    sim::FailNthCall("IVssEnumObject::Next", 2, 0x80004005);
    EXPECT_FALSE(engine.QuerySet());
    engine.setId = kIdB;
    EXPECT_FALSE(engine.QuerySet()) << "no snapshot of that set";
    size_t queries = sim::CountCalls("Query ");
    engine.setId = u"A1A1A1A1-2222-3333-4444-555555555555";
    EXPECT_FALSE(engine.QuerySet());
    EXPECT_EQ(sim::CountCalls("Query "), queries) << "an id that does not parse asks nothing of VSS";
}

TEST_F(Snapshots, DeviceNamesOfAnotherFormAreLeftOutNotCut) {
    sim::AddSnapshot({kSetA, u"\\Device\\X", u"C:"});
    sim::AddSnapshot({kSetA, std::nullopt, std::nullopt});
    sim::AddSnapshot({kSetA, u"\\\\?\\GLOBALROOT", u"\\\\?\\\\"});
    sim::AddSnapshot({kSetA, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7",
                      u"\\\\?\\Volume{unknown}\\"});
    sa::SnapshotEngine engine;
    ASSERT_TRUE(engine.Prepare());
    engine.setId = kIdA;
    EXPECT_TRUE(engine.QuerySet());
    EXPECT_EQ(engine.snapshotDevices, (std::vector<std::u16string>{u"\\Device\\HarddiskVolumeShadowCopy7"}));
    EXPECT_TRUE(engine.volumeDevices.empty()) << "QueryDosDeviceW of an unknown volume fails";
}

TEST_F(Snapshots, DeleteKeepsTheDevicesTheSetHadAndTakesNotFoundAsDone) {
    AddSet(kSetA, 1);
    {
        sa::SnapshotEngine engine;
        ASSERT_TRUE(engine.DeleteSet(kIdA));
        EXPECT_EQ(engine.snapshotDevices.size(), 2u);
        EXPECT_EQ(engine.volumeDevices.size(), 2u);
        EXPECT_TRUE(sim::Snapshots().empty());
    }
    sa::SnapshotEngine again;
    EXPECT_TRUE(again.DeleteSet(kIdA)) << "a set that no longer exists";
    sim::FailCall("DeleteSnapshots", 0x80042302);
    sa::SnapshotEngine failing;
    EXPECT_FALSE(failing.DeleteSet(kIdB));
}

TEST_F(Snapshots, DeleteOfAnIdThatDoesNotParseTouchesNoSet) {
    AddSet(kSetA, 1);
    {
        sa::SnapshotEngine first;
        EXPECT_TRUE(first.DeleteSet(kIdB));
    }
    for (const char16_t* bad : {u"", u"abc", u"{A1A1A1A1-2222-3333-4444-55555555555}",
                                u"{A1A1A1A1-2222-3333-4444-55555555555G}", u"A1A1A1A1-2222-3333-4444-555555555555"}) {
        sa::SnapshotEngine engine;
        EXPECT_FALSE(engine.DeleteSet(bad)) << sa::Narrow(bad);
    }
    EXPECT_EQ(sim::CountCalls("DeleteSnapshots"), 1u);
    EXPECT_EQ(sim::Snapshots().size(), 2u);
}

TEST_F(Snapshots, MaximumSizeIsThePercentOfEachVolumeAndNeedsEveryVolume) {
    {
        sa::SnapshotEngine engine;
        ASSERT_TRUE(engine.SetMaximumSize(10));
    }
    EXPECT_EQ(sim::DiffAreaMaximum(u"C:\\"), int64_t(10737418240));
    EXPECT_EQ(sim::DiffAreaMaximum(u"F:\\"), int64_t((50 * kGiB + 99) * 10 / 100));
    EXPECT_FALSE(sim::DiffAreaMaximum(u"D:\\"));
    EXPECT_TRUE(Logged("CoCreateInstance {0B5A2C52-3EB9-470A-96E2-6C6D4570E40F} clsctx=0x17"));
    EXPECT_TRUE(Logged("GetProviderMgmtInterface {B5946137-7B9F-4925-AF80-51ABD60B20D5}"));

    sim::FailCall("ChangeDiffAreaMaximumSize C:\\ C:\\ 10737418240", 0x80042306, 1);
    sa::SnapshotEngine first;
    EXPECT_FALSE(first.SetMaximumSize(10)) << "the first volume kept its old limit";
    sim::FailCall("GetDiskFreeSpaceExW F:\\", 21, 1);
    sa::SnapshotEngine last;
    EXPECT_FALSE(last.SetMaximumSize(10));
}

TEST_F(Snapshots, MaximumSizeRefusesPercentsOutsideOneToHundredAndFailedManagement) {
    for (uint32_t percent : {0u, 101u, 4294967291u}) {
        sa::SnapshotEngine engine;
        EXPECT_FALSE(engine.SetMaximumSize(percent)) << percent;
    }
    EXPECT_EQ(sim::CountCalls("ChangeDiffAreaMaximumSize"), 0u);
    sim::FailCall("GetProviderMgmtInterface", 0x80042304, 1);
    {
        sa::SnapshotEngine engine;
        EXPECT_FALSE(engine.SetMaximumSize(10));
    }
    sim::Reset();
    sim::InstallVssApi();
    sa::SnapshotEngine unregistered;
    EXPECT_FALSE(unregistered.SetMaximumSize(10)) << "no VSS coordinator";
}

TEST_F(Snapshots, MaximumSizeWithoutFixedNtfsVolumeIsDone) {
    sim::Reset();
    sim::RegisterVssCoordinator();
    sim::AddVolume({u"D:\\", 3, u"FAT32", u"", u"", kGiB});
    sa::SnapshotEngine engine;
    EXPECT_TRUE(engine.SetMaximumSize(10));
    EXPECT_EQ(sim::CountCalls("ChangeDiffAreaMaximumSize"), 0u);
}

TEST(PercentOf, IsExactWithoutOverflow) {
    EXPECT_EQ(sa::PercentOf(100 * kGiB, 10), 10737418240ull);
    EXPECT_EQ(sa::PercentOf(199, 50), 99u);
    EXPECT_EQ(sa::PercentOf(0xFFFFFFFFFFFFFFFFull, 100), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(sa::PercentOf(0xFFFFFFFFFFFFFFFFull, 1), 0xFFFFFFFFFFFFFFFFull / 100);
}

// --- commands and their records ---------------------------------------------

class SnapshotCommands : public Snapshots {
protected:
    void SetUp() override {
        Snapshots::SetUp();
        sim::ServePipe(kPipe);
    }
    static std::vector<uint8_t> Record() { return sim::PipeBytes(kPipe); }
    static std::vector<uint8_t> Entry(uint8_t success, const std::u16string& text) {
        return Cat({success ? Bytes({1}) : Bytes({0, 0, 0, 0, 0}), U32(static_cast<uint32_t>(text.size())),
                    Utf16(text)});
    }
};

TEST_F(SnapshotCommands, RefusedIncrementalSetIsThirteenBytes) {
    sim::FailCall("CreateVssBackupComponents", 0x80004001);
    EXPECT_EQ(Run(u"/createSnapshot /incremental"), 1);
    EXPECT_EQ(Record(), Bytes({0x00, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x7C, 0, 0x7C, 0}));
}

TEST_F(SnapshotCommands, CreatedSetIsReportedWithItsDevices) {
    sim::SetNextSnapshotSetId(kSetA);
    EXPECT_EQ(Run(u"/createSnapshot full"), 1);
    EXPECT_TRUE(Logged("SetBackupState 1 0 1 0"));
    std::u16string text = kIdA + u"|\\Device\\HarddiskVolumeShadowCopy1;\\Device\\HarddiskVolumeShadowCopy2|" +
                          u"\\Device\\HarddiskVolume2;\\Device\\HarddiskVolume5";
    EXPECT_EQ(Record(), Entry(1, text));
}

TEST_F(SnapshotCommands, IncrementalOnlyAsTheOnlyFurtherArgument) {
    Run(u"/createSnapshot /INCREMENTAL");
    EXPECT_TRUE(Logged("SetBackupState 1 0 2 0"));
    sim::Reset();
    SetUp();
    Run(u"/createSnapshot /incremental more");
    EXPECT_TRUE(Logged("SetBackupState 1 0 1 0"));
}

TEST_F(SnapshotCommands, DeleteOfTwoIdsTheSecondFailing) {
    AddSet(kSetA, 1);
    sim::FailCall("DeleteSnapshots " + sa::Narrow(kIdB) + " 2 0", 0x80042302);
    EXPECT_EQ(Run(u"/deleteSnapshot " + kIdA + u" " + kIdB), 1);
    std::u16string first = kIdA + u"|\\Device\\HarddiskVolumeShadowCopy1;\\Device\\HarddiskVolumeShadowCopy2|" +
                           u"\\Device\\HarddiskVolume2;\\Device\\HarddiskVolume5";
    EXPECT_EQ(Record(), Cat({Bytes({1}), U32(2), Entry(1, first), Entry(0, u"||")}));
}

TEST_F(SnapshotCommands, DeleteOfAGoodThenABadIdDoesNotReportTheBadDeleted) {
    AddSet(kSetA, 1);
    Run(u"/deleteSnapshot " + kIdA + u" nonsense");
    std::vector<uint8_t> bytes = Record();
    std::vector<uint8_t> tail = Entry(0, u"||");
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - tail.size()));
    EXPECT_EQ(sim::CountCalls("DeleteSnapshots"), 1u);
}

TEST_F(SnapshotCommands, VolumesOfAnUnknownSetEchoTheId) {
    EXPECT_EQ(Run(u"/getSnapshotVolumes " + kIdB), 1);
    EXPECT_EQ(Record(), Cat({Bytes({1}), U32(1), Entry(0, kIdB + u"||")}));
}

// An id that names no set is echoed as given, as for a set that does not
// exist; it asks nothing of VSS.
TEST_F(SnapshotCommands, VolumesOfAKnownSetAndOfAnIdThatIsNoSetId) {
    AddSet(kSetA, 1);
    Run(u"/getSnapshotVolumes " + kIdA + u" abc");
    std::u16string first = kIdA + u"|\\Device\\HarddiskVolumeShadowCopy1;\\Device\\HarddiskVolumeShadowCopy2|" +
                           u"\\Device\\HarddiskVolume2;\\Device\\HarddiskVolume5";
    EXPECT_EQ(Record(), Cat({Bytes({1}), U32(2), Entry(1, first), Entry(0, u"abc||")}));
    EXPECT_EQ(sim::CountCalls("Query "), 1u);
}

// One load of vssapi.dll serves every id of a run; it goes after the last
// engine has left COM.
TEST_F(SnapshotCommands, ListCommandsLoadVssapiOnceForAllTheirIds) {
    for (const char16_t* command : {u"/deleteSnapshot ", u"/getSnapshotVolumes "}) {
        sim::Reset();
        SetUp();
        AddSet(kSetA, 1);
        EXPECT_EQ(Run(command + kIdA + u" " + kIdB + u" " + kIdA), 1);
        EXPECT_EQ(sim::CountCalls("CreateVssBackupComponents"), 3u) << sa::Narrow(command);
        EXPECT_EQ(sim::CountCalls("LoadLibraryExW"), 1u) << sa::Narrow(command);
        EXPECT_EQ(sim::CountCalls("FreeLibrary"), 1u) << sa::Narrow(command);
        EXPECT_EQ(sim::CountCalls("CoUninitialize"), 3u) << sa::Narrow(command);
        EXPECT_LT(LastCall("CoUninitialize"), LastCall("FreeLibrary")) << sa::Narrow(command);
    }
}

TEST_F(SnapshotCommands, VolumesWhenPrepareFailsHaveNoId) {
    sim::FailCall("InitializeForBackup", 0x80042301);
    Run(u"/getSnapshotVolumes " + kIdA);
    EXPECT_EQ(Record(), Cat({Bytes({1}), U32(1), Entry(0, u"||")}));
}

struct PercentCase {
    const char16_t* argument;
    uint8_t success;
    bool asksVss;
};
void PrintTo(const PercentCase& c, std::ostream* os) { *os << sa::Narrow(c.argument); }
class MaxSize : public SnapshotCommands, public ::testing::WithParamInterface<PercentCase> {};

TEST_P(MaxSize, ParsesThePercentAndWritesABareResult) {
    Run(std::u16string(u"/setMaxSnapshotSize ") + GetParam().argument);
    EXPECT_EQ(Record(), GetParam().success ? Bytes({1}) : Bytes({0, 0, 0, 0, 0}));
    EXPECT_EQ(sim::CountCalls("CoCreateInstance") > 0, GetParam().asksVss);
}

INSTANTIATE_TEST_SUITE_P(Percents, MaxSize,
                         ::testing::Values(PercentCase{u"abc", 0, false}, PercentCase{u"0", 0, false},
                                           PercentCase{u"-5", 0, false}, PercentCase{u"101", 0, false},
                                           PercentCase{u"4294967301", 0, false}, PercentCase{u"10", 1, true},
                                           PercentCase{u"100", 1, true}, PercentCase{u"25abc", 1, true}));

TEST_F(SnapshotCommands, NoPipeMeansNoSnapshotWork) {
    sim::Reset();
    sim::InstallVssApi();
    for (const char16_t* command : {u"/createSnapshot x", u"/deleteSnapshot x", u"/getSnapshotVolumes x",
                                    u"/setMaxSnapshotSize 10"})
        EXPECT_EQ(Run(command), 1);
    EXPECT_EQ(sim::CountCalls("CoInitialize"), 0u);
    EXPECT_EQ(sim::CountCalls("GetLogicalDriveStringsW"), 0u);
}

TEST_F(SnapshotCommands, PipeIsOpenedForWritingWithIdentificationOnly) {
    Run(u"/setMaxSnapshotSize 0");
    ASSERT_TRUE(sim::PipeOpenFlags(kPipe));
    EXPECT_EQ(*sim::PipeOpenFlags(kPipe), 0x00100000u | 0x00010000u);
}

TEST_F(SnapshotCommands, ACallerThatStopsReadingLosesTheRestQuietly) {
    sim::ServePipe(kPipe, 3);
    AddSet(kSetA, 1);
    EXPECT_EQ(Run(u"/getSnapshotVolumes " + kIdA), 1);
    EXPECT_EQ(Record(), Cat({Bytes({1}), Bytes({1, 0})}));
}

}  // namespace
}  // namespace satest
