// The status flow: when the live record is served, when the main service is
// waited for, when the service host is restarted, and what the cache gives.
#include <tarv/sim/process.h>

#include "fixture.h"

namespace zt {
namespace {

// Drives status calls through simulated failures of the data objects, the services and the restart
// tool, then checks the result code, the record and the calls made on the way. A test starts from
// a healthy agent and an initialised plug-in, scripts what goes wrong and calls Status, so the
// script has to be in place before that call. Where the fallback to the cache matters, a good call
// writes the cache first, while the data objects still answer. Tests that walk through several
// cases rebuild the machine and the plug-in between them, and Restart moves the clock further each
// time so that one case's service restart does not hold back the next.
constexpr uint32_t kTelsing = 0x4000;

class FlowTest : public ZelkTest {
protected:
    // The agent is scripted before Initialise because initialisation already asks for a manager; a
    // test that wants that first request to fail has to go back to ZelkTest::SetUp and script the
    // failure in between.
    void SetUp() override {
        ZelkTest::SetUp();
        HealthyAgent();
        Initialise();
    }
    // A good call: the record it returns is in the cache afterwards.
    void WriteGoodCache() {
        // FreeRecords leaves this record dangling, so it stays local and callers compare against
        // the cache file or a later record instead.
        ProtectionStatus* r = nullptr;
        ASSERT_EQ(Status(&r), 0);
        ASSERT_TRUE(sim::FileBytes(kCache));
        FreeRecords();
    }
    // A non-zero second argument makes the object unobtainable and 0 brings it back. The manager
    // from initialisation is left alone, so a status call gets past it and fails on the data.
    void DataObjectsGone() { ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1); }
    void DataObjectsBack() { ZelkUtil_Test_SetObject(u"Rvt.Configuration", 0); }
    // Adding the service again replaces the running one from the fixture. With the default
    // pendingQueries a start-pending service stays pending however often it is queried, which the
    // sixty-second wait relies on.
    void MainService(uint32_t state, uint32_t pendingQueries = 0xFFFFFFFFu) {
        sim::ServiceScript s{state};
        s.startPendingQueries = pendingQueries;
        sim::AddService(u"TarvServiceMain", s);
    }
    // The record's entries that are activated.
    static int Activated(const ProtectionStatus* r) {
        // A sum of 0 is how the tests recognise a marked record or the default list, since the
        // record of a healthy agent has activated entries.
        int n = 0;
        for (uint32_t i = 0; i < r->ProtectionCount; ++i) n += r->Protections[i].Activated;
        return n;
    }
    // An incoherent anti-virus entry (started 0, activated 1).
    void Incoherent() { Item(5, 10); }
    // The test's checks so far, then a fresh machine and plug-in, a restart
    // interval after the one before: a library the loader keeps mapped (as
    // under ThreadSanitizer) keeps its last restart of the services.
    void Restart() {
        ZelkTest::TearDown();
        SetUp();
        // SetUp puts the tick back to 10000000, so a fixed step would land every case on the same
        // time. With the growing one the first restart ends at 10900000 and the second at
        // 11800000, which keeps 900000 ms between them.
        sim::AdvanceClock(900000 * ++restarts_);
    }
    // Counts the rounds within one test; the manager test below advances it as well when it
    // rebuilds the machine without Restart.
    uint32_t restarts_ = 0;
};

TEST_F(FlowTest, EarlyIncoherentDataComeFromTheCacheAndAreNotCached) {
    WriteGoodCache();
    const std::string cached = *sim::FileBytes(kCache);
    Incoherent();
    // The last millisecond that counts as early: at 299999 the incoherent record is held back with
    // 2009, and at 300000, five minutes of uptime, the same data are served live with 0 and
    // written to the cache.
    sim::SetTick(299999);
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2009);
    // The live entry would have Started 0, because item 5 has status 10; a 1 can only come from
    // the record cached before.
    EXPECT_EQ(Entry(r, 2)->Started, 1) << "the record is not the cached one";
    EXPECT_EQ(*sim::FileBytes(kCache), cached);
    FreeRecords();
    sim::SetTick(300000);
    sim::AdvanceSystemTime(10);
    EXPECT_EQ(Status(&r), 0);
    EXPECT_EQ(Entry(r, 2)->Started, 0);
    EXPECT_NE(*sim::FileBytes(kCache), cached) << "a good record was not cached";
}

TEST_F(FlowTest, OnlyTheAntiVirusAndTelsingEntriesDecideCoherence) {
    sim::SetTick(1000);  // early: an incoherent record is not served live
    Item(19, 37);        // apps: (0, c) with c true: incoherent, but not considered
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 0);
    EXPECT_EQ(Entry(r, 4096)->Coherence, 0);
    FreeRecords();
    // Entry 0x4000 becomes (0, 1) here, just as entry 4096 did above, but this one turns the
    // result into 2009.
    Item(21, 44);  // Telsing (0, c)
    EXPECT_EQ(Status(&r), 2009);
}

TEST_F(FlowTest, TheUptimeIsTakenFromGetTickCount64WhereThereIsOne) {
    sim::SetTick(0);
    sim::AdvanceClock(0xFFFFFFFFu);
    sim::AdvanceClock(2000);  // 64 bits: 49.7 days; 32 bits: 1,999 ms
    Incoherent();
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 0);
    FreeRecords();
    // The plug-in has already answered one call by now, so this takes effect only if the export is
    // looked up again for the next one. The 32-bit count then reads 1999 ms, below the 300000
    // limit, and the incoherent data are early.
    sim::HideSystemExport(u"kernel32.dll", "GetTickCount64");  // as on Windows XP
    EXPECT_EQ(Status(&r), 2009);
}

struct Unavailable {
    const char* what;
    uint32_t state;          // of the main service; 0: not installed; 99: SCM unusable
    bool updater;            // the updater service is installed
    int64_t cacheAge;        // seconds; -1: no cache file
    int32_t result;
    // A marked record has its entries reported as installed but neither started nor activated, in
    // place of the cached flags.
    bool marked;
};

// The service state picks the code: 2004 for stopped or paused, 2005 for not installed, 2008 for
// start pending. Marking is a separate decision: a cache of 14400 s or more is marked, and so is a
// recent one when the service is stopped or missing and there is no updater. At 14399 s with an
// updater the cached flags are still passed on.
TEST_F(FlowTest, WithTheDataObjectsGoneTheServiceDecides) {
    const Unavailable cases[] = {
        {"stopped, no updater, recent", plat::kServiceStopped, false, 0, 2004, true},
        {"stopped, updater, recent", plat::kServiceStopped, true, 0, 2004, false},
        {"stopped, updater not ours to open", plat::kServiceStopped, true, 0, 2004, false},
        {"stopped, updater, old", plat::kServiceStopped, true, 14400, 2004, true},
        {"stopped, updater, 14399 s", plat::kServiceStopped, true, 14399, 2004, false},
        {"paused, updater", 7, true, 0, 2004, false},
        {"not installed, no updater", 0, false, 0, 2005, true},
        {"not installed, updater", 0, true, 0, 2005, false},
        {"start pending, recent", plat::kServiceStartPending, false, 0, 2008, false},
        {"start pending, old", plat::kServiceStartPending, false, 20000, 2008, true},
        {"stopped, no cache", plat::kServiceStopped, true, -1, 2004, false},
    };
    for (const Unavailable& k : cases) {
        Restart();
        // Without this good call there is no cache file and the default list is served, which is
        // why the checks below treat a negative age separately.
        if (k.cacheAge >= 0) {
            WriteGoodCache();
            sim::AdvanceSystemTime(k.cacheAge);
        }
        DataObjectsGone();
        if (k.state == 0) sim::FailCall("OpenServiceW tarvservicemain", plat::kErrorServiceDoesNotExist);
        else MainService(k.state);
        if (!k.updater) sim::FailCall("OpenServiceW BrimoUpdaterEx", plat::kErrorServiceDoesNotExist);
        // Access denied replaces the missing-service error as the answer for the updater. A
        // service that may not be opened still exists, so the recent cache stays unmarked.
        if (std::string(k.what).find("not ours") != std::string::npos)
            sim::FailCall("OpenServiceW BrimoUpdaterEx", plat::kErrorAccessDenied);
        sim::AddService(u"BrimoUpdaterEx", sim::ServiceScript{plat::kServiceStopped});
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), k.result) << k.what;
        ASSERT_NE(r, nullptr);
        ASSERT_GT(r->ProtectionCount, 0u) << k.what;
        if (k.cacheAge < 0) {
            EXPECT_EQ(Activated(r), 0) << k.what << ": the default list has no activated entry";
        } else {
            EXPECT_EQ(Activated(r) == 0, k.marked) << k.what;
            if (k.marked)
                for (uint32_t i = 0; i < r->ProtectionCount; ++i) {
                    const zelk::ProtectionEntry& e = r->Protections[i];
                    EXPECT_EQ(e.Installed, 1) << k.what;
                    EXPECT_EQ(e.Started, 0) << k.what;
                    // Elsewhere equal flags make an entry coherent, so (0, 0) would give 1.
                    // Marking sets 0 instead, except for entry 0x80000.
                    EXPECT_EQ(e.Coherence, e.ProtectionID == 0x80000 ? 1 : 0) << k.what << " " << e.ProtectionID;
                }
        }
        EXPECT_TRUE(sim::Launches().empty()) << k.what << ": the tool ran for a service that does not run";
        FreeRecords();
    }
}

TEST_F(FlowTest, AStartPendingServiceIsWaitedForSixtySeconds) {
    WriteGoodCache();
    DataObjectsGone();
    MainService(plat::kServiceStartPending);
    const uint64_t slept = sim::SleptMilliseconds();
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2008);
    EXPECT_EQ(sim::SleptMilliseconds() - slept, 60000u);
    // Sixty-one queries over 60000 ms fit one query up front and one after each of sixty
    // one-second sleeps.
    EXPECT_EQ(sim::CountCalls("QueryServiceStatusEx tarvservicemain"), 61u);
}

TEST_F(FlowTest, AQueryFailingWhileWaitingEndsTheWaitWithTheLastState) {
    DataObjectsGone();
    MainService(plat::kServiceStartPending);
    sim::FailNthCall("QueryServiceStatusEx", 3, plat::kErrorAccessDenied);
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2008);
    // The failing third query is counted too. The two before it said start pending, and that state
    // decides the 2008.
    EXPECT_EQ(sim::CountCalls("QueryServiceStatusEx"), 3u);
}

TEST_F(FlowTest, WithoutAServiceControlManagerNothingComesFromTheCache) {
    WriteGoodCache();
    DataObjectsGone();
    sim::FailCall("OpenSCManagerW", plat::kErrorAccessDenied);
    // Taken after the good call, so that reads made while the cache was written do not count
    // against the failing call.
    const size_t reads = sim::CountCalls("GetPrivateProfile");
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2006);
    EXPECT_EQ(r->ProtectionCount, 0u);
    EXPECT_FALSE(r->Protections);
    EXPECT_EQ(sim::CountCalls("GetPrivateProfile"), reads);
}

TEST_F(FlowTest, TheServiceIsAskedWithTheLeastAccessItNeeds) {
    DataObjectsGone();
    MainService(plat::kServiceStopped);
    ProtectionStatus* r = nullptr;
    Status(&r);
    size_t services = 0;
    for (const std::string& line : sim::CallLog()) {
        if (line.rfind("OpenSCManagerW", 0) == 0) {
            EXPECT_EQ(line, "OpenSCManagerW access=0x1");
        }
        if (line.rfind("OpenServiceW", 0) == 0) {
            // The text "access=0x4" is ten characters long, so the comparison covers the whole
            // mask: a line ending in "access=0x14" would give "ccess=0x14" and fail.
            EXPECT_EQ(line.substr(line.size() - 10), "access=0x4") << line;
            ++services;
        }
    }
    EXPECT_EQ(services, 2u);  // the main service and the updater
}

TEST_F(FlowTest, ARunningServiceIsRestartedOnceAndTheManagerReplaced) {
    DataObjectsGone();
    // The objects come back while the tool runs, so the retry after the restart finds them.
    // Without this hook the call would end with 2006.
    sim::OnLaunch([&](const std::u16string&) { DataObjectsBack(); });
    const size_t created = CountCalls("CreateVMRObject 1");
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 0);
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_EQ(sim::Launches()[0].commandLine,
              u"\"C:\\Program Files\\Vorna\\Agent\\XAVOCU.EXE\" /restartservices xavohost.exe");
    EXPECT_TRUE(sim::Launches()[0].waited);
    // Initialisation made one manager, which is in the baseline; the restart destroys it and
    // creates one more.
    EXPECT_EQ(CountCalls("CreateVMRObject 1"), created + 1);
    EXPECT_EQ(CountCalls("Destroy Manager"), 1u);
    EXPECT_GT(r->ProtectionCount, 0u);
    FreeRecords();
    // The new manager stays for later calls.
    EXPECT_EQ(Status(&r), 0);
    EXPECT_EQ(CountCalls("CreateVMRObject 1"), created + 1);
}

TEST_F(FlowTest, AManagerNotHadAtInitialisationIsAskedForBeforeAnyRestart) {
    struct Case {
        const char* name;
        uint32_t failedCreations;  // the first calls of CreateVMRObject that fail
        int32_t result;
        size_t launches;
    };
    const Case cases[] = {
        {"the agent up by the first status call", 1, 0, 0},
        {"no manager at the first status call either: the restart", 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restart() would initialise a healthy plug-in first, so the steps are spelt out here to
        // let the creation failure be scripted before Initialise.
        ZelkTest::TearDown();
        ZelkTest::SetUp();
        sim::AdvanceClock(900000 * ++restarts_);
        HealthyAgent();
        ZelkUtil_Test_FailNthCall("CreateVMRObject", 1);
        Initialise();
        // Result 11 shows that the plug-in holds no manager, so the status call that follows has
        // to ask for one itself.
        ASSERT_EQ(host.resetCommStats(), 11) << "a manager at initialisation";
        if (c.failedCreations > 1) ZelkUtil_Test_FailNthCall("CreateVMRObject", 1);
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), c.result);
        EXPECT_EQ(sim::Launches().size(), c.launches);
        // In the second case creation fails at initialisation and again at the status call, then
        // succeeds after the restart: three calls, two of them failed.
        EXPECT_EQ(CountCalls("CreateVMRObject 1"), c.failedCreations + 1);
        EXPECT_GT(r->ProtectionCount, 0u);
        FreeRecords();
    }
}

TEST_F(FlowTest, TheRetryNeitherRestartsAgainNorServesIncoherentData) {
    WriteGoodCache();
    const std::string cached = *sim::FileBytes(kCache);
    DataObjectsGone();
    sim::OnLaunch([&](const std::u16string&) {
        DataObjectsBack();
        // The uptime is well past five minutes, where incoherent data would normally be served
        // with 0. After a restart they are not, and the cached record is returned with 2008.
        Incoherent();
    });
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2008);
    EXPECT_EQ(sim::Launches().size(), 1u);
    EXPECT_EQ(*sim::FileBytes(kCache), cached);
    EXPECT_EQ(Entry(r, 2)->Started, 1) << "not the cached record";
    FreeRecords();

    // The data stay missing after the restart: 2006, one run of the tool.
    Restart();
    DataObjectsGone();
    EXPECT_EQ(Status(&r), 2006);
    EXPECT_EQ(sim::Launches().size(), 1u);
}

TEST_F(FlowTest, AFailedToolOrANewManagerThatCannotBeHadFallsBack) {
    DataObjectsGone();
    sim::SetProgramScript({1, 0});
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2006);
    EXPECT_EQ(sim::Launches().size(), 1u);
    FreeRecords();

    Restart();
    DataObjectsGone();
    sim::FailCall("CreateProcessW", 2);
    EXPECT_EQ(Status(&r), 2006);
    FreeRecords();

    Restart();
    DataObjectsGone();
    // Scripted after Initialise, so the first manager exists and the tool runs; it is the
    // replacement that cannot be created, which gives 1 rather than 2006.
    ZelkUtil_Test_FailCreate(1, static_cast<plat::HResult>(0x80004005u));
    EXPECT_EQ(Status(&r), 1);
    EXPECT_GT(r->ProtectionCount, 0u) << "the cache (or the default) is served with 1";
    FreeRecords();
    // Without a manager, later calls do not find one either.
    EXPECT_EQ(host.resetCommStats(), 11);
}

TEST_F(FlowTest, AnInstallFolderWithAQuoteStartsNoTool) {
    DataObjectsGone();
    // The program path is put between quotes on the command line, so a quote inside the folder
    // would end it early and turn the rest into arguments. The plug-in gives up the restart and
    // answers 2006.
    sim::SetRegString(false, kSetup, u"Path", u"C:\\Agent\" && calc.exe \"");
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2006);
    EXPECT_TRUE(sim::Launches().empty());
}

TEST_F(FlowTest, AHungToolIsGivenUpAfterFiveMinutes) {
    DataObjectsGone();
    sim::SetProgramScript({0, 0xFFFFFFFFu});
    const uint32_t before = sim::Now();
    const int32_t handles = sim::LiveHandles();
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2006);
    // A run time of 0xFFFFFFFF never ends by itself, so the 300000 ms that pass are the plug-in's
    // own limit on the wait.
    EXPECT_EQ(sim::Now() - before, 300000u);
    EXPECT_EQ(sim::LiveHandles(), handles) << "the tool's handles were not closed";
}

TEST_F(FlowTest, ServicesAreRestartedAtMostOnceInFifteenMinutes) {
    DataObjectsGone();
    ProtectionStatus* r = nullptr;
    // The five calls fall at 0, 60, 120, 180 and 240 seconds; the first launches the tool and the
    // others lie within its fifteen minutes.
    for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(Status(&r), 2006);
        sim::AdvanceClock(60000);
    }
    EXPECT_EQ(sim::Launches().size(), 1u);
    sim::AdvanceClock(900000);
    EXPECT_EQ(Status(&r), 2006);
    EXPECT_EQ(sim::Launches().size(), 2u);
    // A manager that could never be created does not restart them each time either.
    ZelkTest::TearDown();
    ZelkTest::SetUp();
    // Comes before Initialise, so no manager ever exists, unlike the case above where one does and
    // its data are missing.
    ZelkUtil_Test_FailCreate(1, static_cast<plat::HResult>(0x80004005u));
    Initialise();
    for (int call = 0; call < 3; ++call) Status(&r);
    EXPECT_EQ(sim::Launches().size(), 1u);
}

TEST_F(FlowTest, AGatherFailingWithItsOwnCodeIsAnsweredWithIt) {
    WriteGoodCache();
    // The registry read for the product version fails, and the gather's own code 4 goes straight
    // to the caller: no cache read, no service query and no restart.
    sim::FailCall("SHGetValueA", plat::kErrorFileNotFound);
    const size_t reads = sim::CountCalls("GetPrivateProfile");
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 4);
    EXPECT_EQ(sim::CountCalls("GetPrivateProfile"), reads);
    EXPECT_EQ(sim::CountCalls("OpenSCManagerW"), 0u);
    EXPECT_TRUE(sim::Launches().empty());
    EXPECT_FALSE(r->Protections);
}

TEST_F(FlowTest, ALocalConfigurationInForceIsAnsweredWith2007) {
    sim::SetFile(kPolicies, "[LocalCfg]\r\nExpirationDate=31-12-2099 23:59\r\n");
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 2007);
    EXPECT_TRUE(sim::FileBytes(kCache)) << "the record was not cached";
    FreeRecords();
    // This date lies before the simulated wall clock, so the local configuration has run out. The
    // status call removes its section from the file and must leave the other section as it was.
    sim::SetFile(kPolicies, "[LocalCfg]\r\nExpirationDate=1-1-2000 00:00\r\n[Other]\r\nk=v\r\n");
    EXPECT_EQ(Status(&r), 0);
    EXPECT_EQ(*sim::FileBytes(kPolicies), "[Other]\r\nk=v\r\n");
}

TEST_F(FlowTest, MarkingRules) {
    struct Case {
        const char* what;
        int64_t cacheAge;  // -1: none
        uint32_t tick;
        int32_t result;
        bool marked;
    } cases[] = {
        {"early, recent cache", 0, 1000, 2009, false},
        {"early, old cache", 20000, 1000, 2009, false},
        {"late, old cache", 20000, 10000000, 2004, true},
    };
    for (const Case& k : cases) {
        Restart();
        WriteGoodCache();
        sim::AdvanceSystemTime(k.cacheAge);
        // The tick is lowered only after the good cache is written. In the early cases even a
        // cache of 20000 s, past the 14400 s limit, stays unmarked and the result is 2009.
        sim::SetTick(k.tick);
        DataObjectsGone();
        MainService(plat::kServiceStopped);
        sim::AddService(u"BrimoUpdaterEx", sim::ServiceScript{plat::kServiceStopped});
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), k.result) << k.what;
        EXPECT_EQ(Activated(r) == 0, k.marked) << k.what;
        FreeRecords();
    }
}

}  // namespace
}  // namespace zt
