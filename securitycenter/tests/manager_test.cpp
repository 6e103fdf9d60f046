// The manager's slots over the simulated machine: the version table, the
// Initialize and Uninitialize steps, the item checks, the named mutex and
// its waits on the simulated clock, and every slot's results on both roads.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <tarv/testing/await.h>

#include "fixture.h"

namespace wsctest {
namespace {

using Manager = WscTest;

constexpr plat::HResult kWbemInvalidNamespace = plat::kWbemEInvalidNamespace;

bool ConnectedTo(const std::u16string& ns) {
    const std::string line = "IWbemLocator::ConnectServer \\\\.\\" + ToUtf8(ns);
    return std::count(sim::CallLog().begin(), sim::CallLog().end(), line) == 1;
}

// Every row the detection supports: its road, its namespace, its tool and
// what the later-Windows flags change.
TEST_F(Manager, EveryVersionRowTakesItsRoad) {
    for (const WindowsRow& row : kEveryRow) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Fresh(row);
        EXPECT_TRUE(ConnectedTo(row.toolRoad ? kNs2 : kNs1));
        EXPECT_FALSE(ConnectedTo(row.toolRoad ? kNs1 : kNs2));

        Item av(kWscAntiVirus);
        WscProductItem* items[] = {av.get()};
        EXPECT_EQ(m->QueryRegistered(1, items), 0);
        EXPECT_EQ(m->RegisterProducts(1, items), kWscDone);
        EXPECT_EQ(m->UpdateProducts(1, items), kWscDone);
        if (row.toolRoad) {
            // The tool registers; the library only asks Security Center whether it did.
            EXPECT_EQ(m->QueryRegistered(1, items), 0);
            EXPECT_EQ(m->UnregisterProducts(1, items, kInstall.c_str()), kWscDone);
            ASSERT_EQ(sim::Launches().size(), 3u);
            for (const sim::LaunchRecord& r : sim::Launches())
                EXPECT_EQ(r.commandLine.rfind(u"\"" + kInstall + row.tool + u"\" ", 0), 0u) << ToUtf8(r.commandLine);
            const std::u16string& line = sim::Launches()[0].commandLine;
            const bool sevenOrLater = row.version.major == 10 || row.version.minor >= 1;
            EXPECT_EQ(line.find(u"-expired:") != std::u16string::npos, sevenOrLater);
            EXPECT_TRUE(sim::WmiInstances(kNs2, u"AntiVirusProduct").empty());
        } else {
            EXPECT_EQ(sim::WmiInstances(kNs1, u"AntiVirusProduct").size(), 1u);
            EXPECT_EQ(m->QueryRegistered(1, items), 1);
            EXPECT_EQ(m->RegisterProducts(1, items), kWscAlreadyExists);
            EXPECT_EQ(m->UnregisterProducts(1, items, nullptr), kWscDone);
            EXPECT_EQ(m->UpdateProducts(1, items), kWscNotFound);
            EXPECT_TRUE(sim::WmiInstances(kNs1, u"AntiVirusProduct").empty());
            EXPECT_TRUE(sim::Launches().empty());
        }
        const bool ten = row.version.major == 10;
        const bool eight = ten || (row.version.major == 6 && row.version.minor >= 2);
        const size_t before = sim::Launches().size();
        EXPECT_EQ(m->RestoreDefault(), ten ? kWscDone : kWscNotApplicable);
        WscFirewallRequest clear{nullptr, 0, 0};
        EXPECT_EQ(m->FirewallControl(&clear), eight ? kWscDone : kWscNotApplicable);
        EXPECT_EQ(sim::Launches().size() - before, size_t(ten) + size_t(eight));
        m->Uninitialize();
        Close();
    }
}

TEST_F(Manager, UnsupportedSystemsAnswerOneWithoutTakingTheMutex) {
    struct Row {
        const char* name;
        sim::OsVersion version;
    };
    sim::OsVersion windows9x = Version(4, 10, 0);
    windows9x.platformId = 1;
    const Row rows[] = {
        {"Server 2003", Version(5, 2, 2, 0, 3)},  {"XP x64 on x86", Version(5, 2, 2, 0)},
        {"Server 2003 x64", Version(5, 2, 2, 9, 3)}, {"Server 2008", Version(6, 0, 1, 9, 3)},
        {"Server 2008 R2", Version(6, 1, 1, 9, 2)}, {"Server 2012", Version(6, 2, 0, 9, 3)},
        {"Server 2012 R2", Version(6, 3, 0, 9, 3)}, {"6.4", Version(6, 4, 0, 9)},
        {"2000", Version(5, 0, 4)},               {"Windows 98", windows9x},
        {"10 with WSCSVC stopped", Version(10, 0, 0, 9)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::Reset();
        sim::SetOsVersion(row.version);
        sim::AddService(u"WSCSVC", sim::ServiceScript{plat::kServiceStopped});
        Initialized(kWscNotApplicable);
        EXPECT_EQ(Logged("WaitForSingleObject"), 0u);
        EXPECT_EQ(Logged("CoInitialize"), 0u);
        Close();
    }
}

TEST_F(Manager, TenIsSupportedOnlyWhileSecurityCenterRuns) {
    UseWindows(kTen, false);
    ITarvWSCManager* m = Initialized(kWscNotApplicable);
    EXPECT_EQ(Logged("OpenSCManagerW access=0x1"), 1u);
    EXPECT_EQ(Logged("OpenServiceW WSCSVC access=0x4"), 1u);
    sim::AddService(u"WSCSVC", sim::ServiceScript{plat::kServiceRunning});
    EXPECT_EQ(m->Initialize(), kWscDone);
    m->Uninitialize();
    // No such service, or one that cannot be asked: not running.
    sim::AddService(u"WSCSVC", sim::ServiceScript{plat::kServiceRunning});
    sim::FailCall("QueryServiceStatus", plat::kErrorAccessDenied, 1);
    EXPECT_EQ(m->Initialize(), kWscNotApplicable);
    sim::FailCall("OpenServiceW", plat::kErrorServiceDoesNotExist, 1);
    EXPECT_EQ(m->Initialize(), kWscNotApplicable);
}

// A server of a listed version keeps the flags its version sets: the tool
// road of Windows 8 after the refusal.
TEST_F(Manager, FlagsAreSetBeforeTheWorkstationTest) {
    UseWindows(kEight);
    sim::SetOsVersion(Version(6, 2, 0, 9, 3));
    ITarvWSCManager* m = Initialized(kWscNotApplicable);
    Item fw(kWscFirewall);
    WscProductItem* items[] = {fw.get()};
    EXPECT_EQ(m->RegisterProducts(1, items), kWscDone);
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_EQ(sim::Launches()[0].commandLine.rfind(u"\"" + kInstall + u"qorwsc.exe\"", 0), 0u);
}

TEST_F(Manager, VersionCallsAndTheirFallbacks) {
    // The extended form refused: the plain one has no product type, so no
    // 6.x is a workstation, while XP needs none.
    sim::OsVersion seven = kSeven.version;
    seven.extendedForm = false;
    UseWindows(kSeven);
    sim::SetOsVersion(seven);
    ITarvWSCManager* m = Initialized(kWscNotApplicable);
    EXPECT_EQ(Logged("GetVersionExW size=284"), 1u);
    EXPECT_EQ(Logged("GetVersionExW size=276"), 1u);
    sim::OsVersion xp = kXp.version;
    xp.extendedForm = false;
    sim::SetOsVersion(xp);
    InstallSecurityCenter(kXp);
    EXPECT_EQ(m->Initialize(), kWscDone);
    m->Uninitialize();
    // Both forms refused.
    sim::FailCall("GetVersionExW", plat::kErrorInvalidParameter, 2);
    EXPECT_EQ(m->Initialize(), kWscNotApplicable);
    EXPECT_TRUE(Traced(u"no version"));
}

TEST_F(Manager, WithoutGetNativeSystemInfoOnlyXpIsSupported) {
    sim::HideSystemExport(u"kernel32.dll", "GetNativeSystemInfo");
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized(kWscNotApplicable);
    EXPECT_EQ(Logged("GetModuleHandleW Kernel32.dll"), 1u);
    EXPECT_EQ(Logged("FreeLibrary"), 0u) << "a module handle is not a reference";
    UseWindows(kXp);
    EXPECT_EQ(m->Initialize(), kWscDone);
    m->Uninitialize();
}

// --- Initialize and Uninitialize -------------------------------------------

TEST_F(Manager, InitializeConnectsAndUninitializeBalancesCom) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    EXPECT_EQ(sim::ComInitDepth(), 1);
    EXPECT_EQ(Logged("CoCreateInstance {4590F811-1D3A-11D0-891F-00AA004B2E24} clsctx=0x5"), 1u);
    EXPECT_GE(sim::LiveComObjects(), 1);  // the services; the locator was released
    EXPECT_FALSE(sim::MutexOwned(kGlobalMutex));
    m->Uninitialize();
    EXPECT_EQ(sim::ComInitDepth(), 0);
    EXPECT_EQ(sim::LiveComObjects(), 0);
}

TEST_F(Manager, ACallerOfItsOwnComKeepsIt) {
    UseWindows(kSeven);
    // Already in an apartment: S_FALSE, balanced by Uninitialize too.
    ASSERT_EQ(plat::CoInitialize(), plat::kSOk);
    ITarvWSCManager* m = Initialized();
    EXPECT_EQ(sim::ComInitDepth(), 2);
    m->Uninitialize();
    EXPECT_EQ(sim::ComInitDepth(), 1);
    plat::CoUninitialize();
    // In the multithreaded apartment: RPC_E_CHANGED_MODE, and no own COM.
    ASSERT_EQ(plat::CoInitializeEx(plat::kCoinitMultithreaded), plat::kSOk);
    EXPECT_EQ(m->Initialize(), kWscDone);
    const size_t uninits = Logged("CoUninitialize");
    m->Uninitialize();
    EXPECT_EQ(Logged("CoUninitialize"), uninits);
    EXPECT_EQ(sim::ComInitDepth(), 1);
    plat::CoUninitialize();
}

TEST_F(Manager, EveryConnectionFailureAnswersTwoWithComBalancedAndTheMutexFree) {
    struct Row {
        const char* name;
        const char* failure;
        plat::HResult code;
        bool withNamespace;
    };
    for (const Row& row : {Row{"CoInitialize", "CoInitialize", plat::kEFail, true},
                           Row{"locator", "CoCreateInstance", plat::kClassNotRegistered, true},
                           Row{"connection", "IWbemLocator::ConnectServer", plat::kEAccessDenied, true},
                           Row{"no namespace", nullptr, 0, false}}) {
        SCOPED_TRACE(row.name);
        sim::Reset();
        sim::AddService(u"WSCSVC", {plat::kServiceRunning});
        if (row.withNamespace) InstallSecurityCenter(kSeven);
        if (row.failure) sim::FailCall(row.failure, row.code);
        ITarvWSCManager* m = Initialized(kWscConnectionFailed);
        EXPECT_EQ(sim::ComInitDepth(), 0);
        EXPECT_EQ(sim::LiveComObjects(), 0);
        EXPECT_FALSE(sim::MutexOwned(kGlobalMutex));
        EXPECT_EQ(Logged("ReleaseMutex"), 1u);
        // Nothing to query without the connection.
        Item av(kWscAntiVirus);
        WscProductItem* items[] = {av.get()};
        EXPECT_EQ(m->QueryRegistered(1, items), 0);
        Close();
    }
    EXPECT_TRUE(Traced(u"WMI connection 0x8004100E"));
}

// A second Initialize without Uninitialize replaces the connection: one
// Uninitialize balances them.
TEST_F(Manager, ASecondInitializeReplacesTheConnection) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    const int32_t objects = sim::LiveComObjects();
    EXPECT_EQ(m->Initialize(), kWscDone);
    EXPECT_EQ(sim::LiveComObjects(), objects);
    EXPECT_EQ(sim::ComInitDepth(), 1);
    m->Uninitialize();
    EXPECT_EQ(sim::ComInitDepth(), 0);
    EXPECT_EQ(sim::LiveComObjects(), 0);
}

// --- the named mutex -------------------------------------------------------

// Another process's thread holds the mutex until told to let it go.
class MutexHolder {
public:
    explicit MutexHolder(const std::u16string& name) {
        std::promise<void> taken;
        auto ready = taken.get_future();
        thread_ = std::thread([this, name, &taken] {
            plat::Handle h = plat::CreateMutexW(false, name.c_str());
            plat::WaitForSingleObject(h, 0);
            taken.set_value();
            release_.get_future().wait();
            plat::ReleaseMutex(h);
            plat::CloseHandle(h);
        });
        ready.wait();
    }
    ~MutexHolder() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

// Lets the clock run once the call waits, in steps, and answers what it answered.
template <class Call>
int32_t WhileTheClockRuns(Call call, uint32_t firstStep, uint32_t secondStep, bool* doneAfterFirst) {
    auto result = std::async(std::launch::async, call);
    if (!tarv_testing::Await([] { return sim::BlockedWaiters() != 0; })) ADD_FAILURE() << "the call never waited";
    sim::AdvanceClock(firstStep);
    *doneAfterFirst = result.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    if (!*doneAfterFirst) sim::AdvanceClock(secondStep);
    return result.get();
}

TEST_F(Manager, AMutexHeldElsewhereIsWaitedForThirtySecondsThenNine) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus);
    WscProductItem* items[] = {av.get()};
    {
        MutexHolder holder(kGlobalMutex);
        const uint32_t start = sim::Now();
        bool early = true;
        EXPECT_EQ(WhileTheClockRuns([&] { return m->RegisterProducts(1, items); }, 29999, 1, &early),
                  kWscMutexNotObtained);
        EXPECT_FALSE(early) << "the wait ended before 30,000 ms";
        EXPECT_EQ(sim::Now() - start, 30000u);
        EXPECT_TRUE(sim::Launches().empty());
    }
    EXPECT_EQ(m->RegisterProducts(1, items), kWscDone);
    EXPECT_EQ(sim::Launches().size(), 1u);
    m->Uninitialize();
}

TEST_F(Manager, AMutexLetGoWithinTheWaitIsTaken) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Open();
    std::future<int32_t> result;
    {
        MutexHolder holder(kGlobalMutex);
        // The caller ends the connection on the thread that made it.
        result = std::async(std::launch::async, [m] {
            const int32_t initialized = m->Initialize();
            m->Uninitialize();
            return initialized;
        });
        if (!tarv_testing::Await([] { return sim::BlockedWaiters() != 0; })) ADD_FAILURE() << "the call never waited";
        sim::AdvanceClock(10000);
    }
    EXPECT_EQ(result.get(), kWscDone);
}

// An abandoned mutex is owned by the waiter that sees it: it is given back,
// and the step is left undone as for any other wait that did not succeed.
TEST_F(Manager, AnAbandonedMutexIsGivenBackAndTheStepLeftUndone) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    sim::AbandonMutex(kGlobalMutex);
    Item av(kWscAntiVirus);
    WscProductItem* items[] = {av.get()};
    EXPECT_EQ(m->RegisterProducts(1, items), kWscMutexNotObtained);
    EXPECT_TRUE(sim::Launches().empty());
    EXPECT_FALSE(sim::MutexOwned(kGlobalMutex)) << "other processes would wait on this thread";
    EXPECT_TRUE(Traced(u"mutex not obtained 0x00000080"));
    EXPECT_EQ(m->RegisterProducts(1, items), kWscDone);
    m->Uninitialize();
}

// The mutex is taken per item, not per call.
TEST_F(Manager, TheMutexIsTakenForEachItem) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), fw(kWscFirewall);
    WscProductItem* items[] = {av.get(), fw.get()};
    // The first item's mutex and tool waits, then the second item's mutex.
    sim::FailNthCall("WaitForSingleObject", 3, plat::kErrorInvalidHandle);
    EXPECT_EQ(m->RegisterProducts(2, items), kWscMutexNotObtained);
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_NE(sim::Launches()[0].commandLine.find(u" -av:a "), std::u16string::npos);
    EXPECT_FALSE(sim::MutexOwned(kGlobalMutex));
    m->Uninitialize();
}

// The connection is this process's own: it ends even without the mutex.
TEST_F(Manager, UninitializeWithoutTheMutexStillEndsTheConnection) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    sim::FailCall("WaitForSingleObject Global\\QORWSC_Mutex", plat::kErrorInvalidHandle, 1);
    m->Uninitialize();
    EXPECT_EQ(sim::ComInitDepth(), 0);
    EXPECT_EQ(sim::LiveComObjects(), 0);
}

// The connection and its COM belong to the thread that made them. Ended on
// another thread (by Uninitialize, a second Initialize or the manager's end),
// they are forgotten there and that is traced: the ending thread's own
// apartment is not balanced for them, nor the other apartment's proxy
// released from it; the thread that made them keeps its COM.
TEST_F(Manager, TheConnectionEndsOnlyOnTheThreadThatMadeIt) {
    enum class End { kUninitialize, kSecondInitialize, kManagersEnd };
    UseWindows(kSeven);
    for (End end : {End::kUninitialize, End::kSecondInitialize, End::kManagersEnd}) {
        SCOPED_TRACE(static_cast<int>(end));
        sim::ClearTrace();
        ITarvWSCManager* m = Open();
        ASSERT_EQ(plat::CoInitialize(), plat::kSOk) << "this thread's own apartment";
        const int32_t objects = sim::LiveComObjects();
        int32_t initialized = -1, depthMade = -1, depthAfter = -1;
        std::promise<void> made, ended;
        std::future<void> madeSeen = made.get_future(), endedSeen = ended.get_future();
        std::thread maker([&] {
            initialized = m->Initialize();
            depthMade = sim::ComInitDepth();
            made.set_value();
            if (endedSeen.wait_for(tarv_testing::kDeadline) == std::future_status::ready) {
                depthAfter = sim::ComInitDepth();
            }
            while (sim::ComInitDepth() > 0) plat::CoUninitialize();  // the thread's own end, for the fixture
        });
        const bool madeInTime = madeSeen.wait_for(tarv_testing::kDeadline) == std::future_status::ready;
        const int32_t withConnection = sim::LiveComObjects();
        if (madeInTime) {
            if (end == End::kUninitialize) m->Uninitialize();
            if (end == End::kSecondInitialize) {
                EXPECT_EQ(m->Initialize(), kWscDone) << "a connection of this thread's own";
                m->Uninitialize();
            }
            if (end == End::kManagersEnd) Close();
        }
        const int32_t depthHere = sim::ComInitDepth();
        const int32_t objectsHere = sim::LiveComObjects();
        ended.set_value();
        maker.join();
        ASSERT_TRUE(madeInTime) << "Initialize on the other thread did not return";
        EXPECT_EQ(initialized, kWscDone);
        EXPECT_EQ(depthMade, 1);
        EXPECT_EQ(depthAfter, 1) << "the thread that made the connection keeps its COM";
        EXPECT_EQ(depthHere, 1) << "this thread's own apartment was balanced for the other's";
        EXPECT_GT(withConnection, objects);
        EXPECT_EQ(objectsHere, withConnection) << "another apartment's proxy was released here";
        EXPECT_TRUE(sim::StrayCalls().empty()) << sim::StrayCalls().front();
        EXPECT_TRUE(Traced(u"forgotten on thread"));
        forgottenComObjects_ += withConnection - objects;
        plat::CoUninitialize();
        if (end != End::kManagersEnd) Close();
    }
}

// A caller that never calls Uninitialize: the manager's end does it.
TEST_F(Manager, TheManagersEndReleasesAConnectionLeftBehind) {
    UseWindows(kSeven);
    Initialized();
    Close();
    EXPECT_EQ(sim::ComInitDepth(), 0);
    EXPECT_EQ(sim::LiveComObjects(), 0);
}

// --- the item checks -------------------------------------------------------

TEST_F(Manager, RegisterAndUpdateRefuseWhatTheCheckRefuses) {
    struct Row {
        const char* name;
        const WindowsRow& windows;
        void (*spoil)(WscProductItem&);
        bool nullItem;
    };
    const Row rows[] = {
        {"type 3", kSeven, [](WscProductItem& r) { r.type = 3; }, false},
        {"type 0", kSeven, [](WscProductItem& r) { r.type = 0; }, false},
        {"type 8", kXp, [](WscProductItem& r) { r.type = 8; }, false},
        {"no display name", kSeven, [](WscProductItem& r) { r.displayName = nullptr; }, false},
        {"no GUID on the WMI road", kXp, [](WscProductItem& r) { r.instanceGuid = nullptr; }, false},
        {"anti-spyware alone on XP", kXp, [](WscProductItem& r) { r.type = kWscAntiSpyware; }, false},
        {"a null item", kSeven, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Fresh(row.windows);
        Item item(kWscAntiVirus);
        if (row.spoil) row.spoil(item.record());
        WscProductItem* items[] = {row.nullItem ? nullptr : item.get()};
        EXPECT_EQ(m->RegisterProducts(1, items), kWscRejected);
        EXPECT_EQ(m->UpdateProducts(1, items), kWscRejected);
        EXPECT_TRUE(sim::Launches().empty());
        EXPECT_EQ(Logged("IWbemServices::PutInstance"), 0u);
        m->Uninitialize();
        Close();
    }
}

TEST_F(Manager, NoItemsIsRejectedForWritesAndABadArgumentElsewhere) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus);
    WscProductItem* items[] = {av.get()};
    EXPECT_EQ(m->RegisterProducts(0, items), kWscRejected);
    EXPECT_EQ(m->UpdateProducts(0, items), kWscRejected);
    EXPECT_EQ(m->RegisterProducts(1, nullptr), kWscRejected);
    EXPECT_EQ(m->UnregisterProducts(0, items, kInstall.c_str()), kWscBadArgument);
    EXPECT_EQ(m->QueryRegistered(0, items), kWscBadArgument);
    EXPECT_EQ(m->QueryRegistered(1, nullptr), kWscBadArgument);
    EXPECT_TRUE(sim::Launches().empty());
    m->Uninitialize();
}

// One bad item refuses the whole call before anything is done.
TEST_F(Manager, ABadItemAfterAGoodOneRefusesThemAll) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), bad(7);
    WscProductItem* items[] = {av.get(), bad.get()};
    EXPECT_EQ(m->RegisterProducts(2, items), kWscRejected);
    EXPECT_TRUE(sim::Launches().empty());
    m->Uninitialize();
}

TEST_F(Manager, TheToolRoadNeedsNoGuid) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus);
    av.record().instanceGuid = nullptr;
    WscProductItem* items[] = {av.get()};
    EXPECT_EQ(m->RegisterProducts(1, items), kWscDone);
    EXPECT_EQ(m->QueryRegistered(1, items), 0);
    EXPECT_EQ(m->UnregisterProducts(1, items, kInstall.c_str()), kWscDone);
    EXPECT_EQ(sim::Launches().size(), 2u);
    m->Uninitialize();
}

// Windows 10 keeps anti-spyware with the anti-virus entry; XP has no
// anti-spyware class: both skip it when writing.
TEST_F(Manager, AntiSpywareIsSkippedOnTenAndOnXp) {
    UseWindows(kTen);
    ITarvWSCManager* m = Initialized();
    Item as(kWscAntiSpyware), av(kWscAntiVirus);
    WscProductItem* alone[] = {as.get()};
    EXPECT_EQ(m->RegisterProducts(1, alone), kWscDone);
    EXPECT_EQ(m->UpdateProducts(1, alone), kWscDone);
    EXPECT_TRUE(sim::Launches().empty());
    WscProductItem* both[] = {av.get(), as.get()};
    EXPECT_EQ(m->RegisterProducts(2, both), kWscDone);
    EXPECT_EQ(sim::Launches().size(), 1u);
    m->Uninitialize();
    Close();

    UseWindows(kXp);
    m = Initialized();
    EXPECT_EQ(m->RegisterProducts(2, both), kWscDone);
    EXPECT_EQ(m->UpdateProducts(2, both), kWscDone);
    EXPECT_EQ(sim::WmiInstances(kNs1, u"AntiVirusProduct").size(), 1u);
    EXPECT_EQ(Logged("IWbemServices::ExecQuery SELECT * FROM AntiSpywareProduct"), 0u);
    m->Uninitialize();
}

// --- UnregisterProducts ----------------------------------------------------

// A bad item anywhere in the list answers 3 before anything is removed, on
// both roads.
TEST_F(Manager, UnregisterChecksTheWholeListBeforeRemovingAny) {
    struct Row {
        const char* name;
        const WindowsRow& windows;
        void (*spoil)(WscProductItem&);  // of the last item; null: the last item is null
    };
    const Row rows[] = {
        {"a null item on the WMI road", kXp, nullptr},
        {"no GUID on the WMI road", kXp, [](WscProductItem& r) { r.instanceGuid = nullptr; }},
        {"type 9 on the WMI road", kXp, [](WscProductItem& r) { r.type = 9; }},
        {"a null item on the tool road", kSeven, nullptr},
        {"type 0 on the tool road", kSeven, [](WscProductItem& r) { r.type = 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Fresh(row.windows);
        Item av(kWscAntiVirus), fw(kWscFirewall), last(kWscFirewall);
        WscProductItem* write[] = {av.get(), fw.get()};
        ASSERT_EQ(m->RegisterProducts(2, write), kWscDone);
        if (row.spoil) row.spoil(last.record());
        WscProductItem* items[] = {av.get(), fw.get(), row.spoil ? last.get() : nullptr};
        const size_t launches = sim::Launches().size();
        EXPECT_EQ(m->UnregisterProducts(3, items, kInstall.c_str()), kWscBadArgument);
        EXPECT_EQ(sim::Launches().size(), launches) << "the tool was started to remove an entry";
        EXPECT_EQ(Logged("IWbemServices::DeleteInstance"), 0u);
        if (!row.windows.toolRoad) {
            EXPECT_EQ(sim::WmiInstances(kNs1, u"AntiVirusProduct").size(), 1u);
            EXPECT_EQ(sim::WmiInstances(kNs1, u"FirewallProduct").size(), 1u);
        }
        m->Uninitialize();
        Close();
    }
}

// A removal that fails does not stop the others.
TEST_F(Manager, UnregisterGoesOnPastAFailureAndAnswersSix) {
    UseWindows(kXp);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), fw(kWscFirewall), as(kWscAntiSpyware);
    WscProductItem* first[] = {fw.get()};
    ASSERT_EQ(m->RegisterProducts(1, first), kWscDone);
    // The anti-virus entry was never made; anti-spyware is skipped on XP.
    WscProductItem* items[] = {av.get(), as.get(), fw.get()};
    EXPECT_EQ(m->UnregisterProducts(3, items, nullptr), kWscRemovalFailed);
    EXPECT_TRUE(sim::WmiInstances(kNs1, u"FirewallProduct").empty());
    EXPECT_EQ(Logged("IWbemServices::DeleteInstance"), 2u);
    m->Uninitialize();
}

TEST_F(Manager, UnregisterOnTheToolRoadNeedsAFolderForEachItem) {
    UseWindows(kEightOne);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), fw(kWscFirewall), as(kWscAntiSpyware);
    WscProductItem* items[] = {av.get(), fw.get(), as.get()};
    EXPECT_EQ(m->UnregisterProducts(3, items, nullptr), kWscRemovalFailed);
    EXPECT_TRUE(sim::Launches().empty());
    EXPECT_EQ(Logged("WaitForSingleObject Global\\QORWSC_Mutex"), 1u + 3u) << "Initialize's, then one per item";
    // With a folder (whatever it names) each item's removal runs; the second fails.
    int started = 0;
    sim::OnLaunch([&](const std::u16string&) {
        ++started;
        sim::ScriptProgram(kInstall + u"qorwsc.exe", {started == 1 ? 5u : 0u});  // for the next start
    });
    EXPECT_EQ(m->UnregisterProducts(3, items, u"D:\\anything"), kWscRemovalFailed);
    EXPECT_EQ(CommandLines(), (std::vector<std::u16string>{ToolLine(u"qorwsc.exe", u" -av:b"),
                                                            ToolLine(u"qorwsc.exe", u" -fw:b"),
                                                            ToolLine(u"qorwsc.exe", u" -as:b")}));
    sim::OnLaunch(nullptr);
    m->Uninitialize();
}

TEST_F(Manager, UnregisterStopsAtAMutexFailure) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Open();
    Item av(kWscAntiVirus), fw(kWscFirewall);
    WscProductItem* items[] = {av.get(), fw.get()};
    sim::FailNthCall("WaitForSingleObject", 1, plat::kErrorInvalidHandle);
    EXPECT_EQ(m->UnregisterProducts(2, items, kInstall.c_str()), kWscMutexNotObtained);
    EXPECT_TRUE(sim::Launches().empty());
}

// --- QueryRegistered -------------------------------------------------------

TEST_F(Manager, QueryAddsTheTypesFoundOnTheToolRoad) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), fw(kWscFirewall), as(kWscAntiSpyware);
    WscProductItem* all[] = {av.get(), fw.get(), as.get()};
    EXPECT_EQ(m->QueryRegistered(3, all), 0);
    // Any instance whose reporting program is the version's tool, whatever its GUID.
    int n = 0;
    auto add = [&](const char16_t* cls, const std::u16string& reporter) {
        sim::AddWmiInstance(kNs2, cls, {{u"instanceGuid", sim::WmiText(u"{" + FromUtf8(std::to_string(++n)) + u"}")},
                                        {u"pathToSignedReportingExe", sim::WmiText(reporter)}});
    };
    add(u"AntiVirusProduct", kInstall + u"doq3wsc.exe");
    add(u"FirewallProduct", kInstall + u"Doq3Wsc.EXE");
    add(u"AntiSpywareProduct", kInstall + u"doq2wsc.exe");  // another version's tool
    EXPECT_EQ(m->QueryRegistered(3, all), 3);
    EXPECT_EQ(Logged("IWbemServices::ExecQuery SELECT * FROM FirewallProduct WHERE pathToSignedReportingExe LIKE "
                     "'%DOQ3WSC.EXE%' language=WQL flags=0x220"),
              2u);
    add(u"AntiSpywareProduct", u"C:\\x\\DOQ3WSC.exe");
    EXPECT_EQ(m->QueryRegistered(3, all), 7);
    WscProductItem* one[] = {fw.get()};
    EXPECT_EQ(m->QueryRegistered(1, one), 2);
    m->Uninitialize();
}

TEST_F(Manager, QueryAnswersThreeAtABadItemEvenAfterCountedOnes) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    sim::AddWmiInstance(kNs2, u"AntiVirusProduct",
                        {{u"instanceGuid", sim::WmiText(u"{1}")},
                         {u"pathToSignedReportingExe", sim::WmiText(u"doq3wsc.exe")}});
    Item av(kWscAntiVirus), bad(3);
    WscProductItem* items[] = {av.get(), nullptr};
    EXPECT_EQ(m->QueryRegistered(2, items), kWscBadArgument);
    WscProductItem* typed[] = {av.get(), bad.get()};
    EXPECT_EQ(m->QueryRegistered(2, typed), kWscBadArgument);
    m->Uninitialize();
}

// On XP anti-spyware is skipped before its GUID is looked at: a skipped
// item needs none, when queried or removed.
TEST_F(Manager, OnXpASkippedAntiSpywareItemNeedsNoGuid) {
    UseWindows(kXp);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), as(kWscAntiSpyware);
    as.record().instanceGuid = nullptr;
    WscProductItem* items[] = {av.get(), as.get()};
    sim::AddWmiInstance(kNs1, u"AntiVirusProduct", {{u"instanceGuid", sim::WmiText(av.GuidText())}});
    EXPECT_EQ(m->QueryRegistered(2, items), 1);
    EXPECT_EQ(m->UnregisterProducts(2, items, nullptr), kWscDone);
    EXPECT_TRUE(sim::WmiInstances(kNs1, u"AntiVirusProduct").empty());
    EXPECT_EQ(m->QueryRegistered(2, items), 0);
    // On Vista it is not skipped, and still needs one.
    m->Uninitialize();
    m = Fresh(kVistaRtm);
    EXPECT_EQ(m->QueryRegistered(2, items), kWscBadArgument);
    EXPECT_EQ(m->UnregisterProducts(2, items, nullptr), kWscBadArgument);
    m->Uninitialize();
}

TEST_F(Manager, QueryOnTheWmiRoadNamesTheEntryByItsGuid) {
    UseWindows(kXp);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), fw(kWscFirewall), as(kWscAntiSpyware);
    WscProductItem* items[] = {av.get(), fw.get(), as.get()};
    sim::AddWmiInstance(kNs1, u"FirewallProduct", {{u"instanceGuid", sim::WmiText(fw.GuidText())}});
    sim::AddWmiInstance(kNs1, u"AntiVirusProduct", {{u"instanceGuid", sim::WmiText(u"{another}")}});
    EXPECT_EQ(m->QueryRegistered(3, items), 2);  // anti-spyware skipped on XP
    EXPECT_EQ(Logged("IWbemServices::ExecQuery SELECT * FROM AntiSpywareProduct"), 0u);
    // Without a GUID there is nothing to name: a bad argument, not a crash.
    av.record().instanceGuid = nullptr;
    EXPECT_EQ(m->QueryRegistered(3, items), kWscBadArgument);
    m->Uninitialize();
}

TEST_F(Manager, AQueryThatFailsFindsNothing) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    sim::AddWmiInstance(kNs2, u"AntiVirusProduct",
                        {{u"instanceGuid", sim::WmiText(u"{1}")},
                         {u"pathToSignedReportingExe", sim::WmiText(u"doq3wsc.exe")}});
    Item av(kWscAntiVirus);
    WscProductItem* items[] = {av.get()};
    sim::FailCall("IWbemServices::ExecQuery", kWbemInvalidNamespace, 1);
    EXPECT_EQ(m->QueryRegistered(1, items), 0);
    sim::FailCall("IEnumWbemClassObject::Next", plat::kWbemEFailed, 1);
    EXPECT_EQ(m->QueryRegistered(1, items), 0);
    sim::FailCall("SysAllocStringLen", 0, 1);
    EXPECT_EQ(m->QueryRegistered(1, items), 0);
    EXPECT_EQ(m->QueryRegistered(1, items), 1);
    EXPECT_TRUE(Traced(u"ExecQuery 0x8004100E"));
    m->Uninitialize();
}

TEST_F(Manager, QueryTakesTheMutexForEachItem) {
    UseWindows(kSeven);
    ITarvWSCManager* m = Initialized();
    Item av(kWscAntiVirus), fw(kWscFirewall);
    WscProductItem* items[] = {av.get(), fw.get()};
    sim::FailNthCall("WaitForSingleObject", 2, plat::kErrorInvalidHandle);
    EXPECT_EQ(m->QueryRegistered(2, items), kWscMutexNotObtained);
    EXPECT_EQ(Logged("IWbemServices::ExecQuery"), 1u);
    m->Uninitialize();
}

// --- RestoreDefault and FirewallControl ------------------------------------

TEST_F(Manager, RestoreDefaultRunsTheToolOnTenOnly) {
    UseWindows(kTen);
    ITarvWSCManager* m = Initialized();
    struct Row {
        sim::ProgramScript script;
        int32_t result;
    };
    for (const Row& row : {Row{{0}, kWscDone}, Row{{1}, kWscRestoreFailed}, Row{{0, 45000}, kWscRestoreFailed},
                           Row{{0, 0, true}, kWscRestoreFailed}}) {
        sim::ScriptProgram(kInstall + u"qorwsc.exe", row.script);
        EXPECT_EQ(m->RestoreDefault(), row.result);
    }
    for (const sim::LaunchRecord& r : sim::Launches()) {
        EXPECT_EQ(r.commandLine, ToolLine(u"qorwsc.exe", u"/Default"));
        EXPECT_TRUE(r.waited);
    }
    EXPECT_EQ(sim::Launches().size(), 3u);
    EXPECT_EQ(Logged("WaitForSingleObject Global\\QORWSC_Mutex"), 1u + 4u);
    m->Uninitialize();
}

TEST_F(Manager, FirewallControlNeedsNoInitializeNoMutexAndNoWait) {
    UseWindows(kEight);
    ITarvWSCManager* m = Open();
    const std::u16string name = u"Tarv Firewall";
    struct Row {
        const char* name;
        WscFirewallRequest request;
        int32_t result;
        const char16_t* switches;
    };
    const Row rows[] = {
        {"register at boot", {name.c_str(), 1, 1}, kWscDone, u" -fw:r -boot:true -avname:\"Tarv Firewall\""},
        {"register", {name.c_str(), 5, 0}, kWscDone, u" -fw:r -boot:false -avname:\"Tarv Firewall\""},
        {"remove, no name needed", {nullptr, 0, 1}, kWscDone, u" -fw:d"},
        {"register without a name", {nullptr, 1, 0}, kWscBadArgument, nullptr},
        {"a name that would end the quotes", {u"Tarv\" -fw:d", 1, 0}, kWscBadArgument, nullptr},
        {"a name ending in a backslash", {u"Tarv\\", 1, 0}, kWscBadArgument, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = sim::Launches().size();
        EXPECT_EQ(m->FirewallControl(&row.request), row.result);
        ASSERT_EQ(sim::Launches().size() - before, row.switches ? 1u : 0u);
        if (!row.switches) continue;
        EXPECT_EQ(sim::Launches().back().commandLine, ToolLine(u"qorwsc.exe", row.switches));
        EXPECT_FALSE(sim::Launches().back().waited);
    }
    EXPECT_EQ(m->FirewallControl(nullptr), kWscBadArgument);
    EXPECT_EQ(Logged("WaitForSingleObject"), 0u);
    // A tool that will not start: 11.
    sim::ScriptProgram(kInstall + u"qorwsc.exe", {0, 0, true});
    WscFirewallRequest clear{nullptr, 0, 0};
    EXPECT_EQ(m->FirewallControl(&clear), kWscFirewallNotStarted);
    EXPECT_TRUE(Traced(u"not started 2"));
}

TEST_F(Manager, FirewallControlBeforeWindowsEightIsNotApplicable) {
    for (const WindowsRow& row : {kXp, kVistaSp1, kSeven}) {
        SCOPED_TRACE(row.name);
        while (opened_ > 0) Close();
        sim::Reset();
        UseWindows(row);
        ITarvWSCManager* m = Open();
        EXPECT_EQ(m->FirewallControl(nullptr), kWscNotApplicable);  // the request is not even looked at
        Close();
    }
    EXPECT_TRUE(sim::Launches().empty());
}

// The version flags are only ever set: a manager that saw Windows 8 keeps
// its road.
TEST_F(Manager, VersionFlagsAreNeverCleared) {
    UseWindows(kEight);
    ITarvWSCManager* m = Open();
    WscFirewallRequest clear{nullptr, 0, 0};
    EXPECT_EQ(m->FirewallControl(&clear), kWscDone);
    // Vista without a service pack would set neither the tool road nor Windows 8.
    sim::SetOsVersion(kVistaRtm.version);
    EXPECT_EQ(m->FirewallControl(&clear), kWscDone);
    Item av(kWscAntiVirus);
    EXPECT_EQ(Register(m, av), kWscDone);
    ASSERT_EQ(sim::Launches().size(), 3u);
    EXPECT_EQ(sim::Launches()[2].commandLine.rfind(u"\"" + kInstall + u"qorwsc.exe\"", 0), 0u);
}

}  // namespace
}  // namespace wsctest
