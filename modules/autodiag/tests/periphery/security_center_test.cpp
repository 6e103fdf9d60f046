// The Security Center upkeep against a recording QORWSC of the test's own,
// registered on the simulated machine where the module looks for the
// library: the frame's early stops, the binding's count, each operation's
// exact calls and records, the failure counter, and the firewall control.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <tarv/framework/values.h>
#include <tarv/securitycenter/wsc.h>

#include "periphery_fixture.h"
#include "security_center.h"
#include "trace_records.h"

#if !defined(_WIN32)
#include <tarv/sim/module.h>
#endif

namespace autodiag {
namespace {

#if !defined(_WIN32)

// A record as the call saw it: every text copied, the records being freed
// after the call.
struct Seen {
    uint32_t type;
    plat::Guid guid;
    std::u16string company, version, display, path, updatePath;
    bool nullPaths;
    int32_t enabled, upToDate, notifications, expired;
};

std::u16string Copy(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

struct FakeLibrary;
FakeLibrary* g_fake = nullptr;

struct FakeLibrary final : ITarvWSCManager {
    std::vector<std::string> calls;
    std::vector<std::vector<Seen>> records;  // per call that took records
    int32_t initAnswer = 1;
    bool noManager = false;
    int32_t initializeAnswer = kWscDone;
    std::vector<int32_t> queryAnswers{0};        // the last repeats
    std::vector<int32_t> registerAnswers{kWscDone};
    std::vector<int32_t> updateAnswers{kWscDone};
    std::vector<int32_t> unregisterAnswers{kWscDone};
    std::u16string folder;
    WscFirewallRequest firewall{};
    std::u16string firewallName;
    int32_t inits = 0, releases = 0;

    static int32_t Next(std::vector<int32_t>& answers) {
        const int32_t a = answers.front();
        if (answers.size() > 1) answers.erase(answers.begin());
        return a;
    }
    void Take(const char* op, uint16_t count, WscProductItem** items) {
        calls.push_back(std::string(op) + " " + std::to_string(count));
        std::vector<Seen> seen;
        for (uint16_t i = 0; i < count; ++i) {
            const WscProductItem& r = *items[i];
            seen.push_back({r.type, r.instanceGuid ? *r.instanceGuid : plat::kGuidNull, Copy(r.companyName),
                            Copy(r.version), Copy(r.displayName), Copy(r.path), Copy(r.updateUiPath),
                            r.path == nullptr && r.updateUiPath == nullptr, r.enabled, r.upToDate,
                            r.wantsNotifications, r.expired});
            if (r.path != nullptr && r.path == r.updateUiPath) calls.push_back("same path text");
        }
        records.push_back(seen);
    }

    void* DeletingDestructor(uint32_t) override { return this; }
    int32_t Initialize() override {
        calls.push_back("Initialize");
        return initializeAnswer;
    }
    void Uninitialize() override { calls.push_back("Uninitialize"); }
    int32_t RegisterProducts(uint16_t count, WscProductItem** items) override {
        Take("Register", count, items);
        return Next(registerAnswers);
    }
    int32_t UnregisterProducts(uint16_t count, WscProductItem** items, const char16_t* f) override {
        Take("Unregister", count, items);
        folder = Copy(f);
        return Next(unregisterAnswers);
    }
    int32_t UpdateProducts(uint16_t count, WscProductItem** items) override {
        Take("Update", count, items);
        return Next(updateAnswers);
    }
    int32_t QueryRegistered(uint16_t count, WscProductItem** items) override {
        Take("Query", count, items);
        return Next(queryAnswers);
    }
    int32_t RestoreDefault() override { return 0; }
    void SetProtectedLaunch(bool on) override { calls.push_back(on ? "Protected" : "Unprotected"); }
    int32_t FirewallControl(const WscFirewallRequest* request) override {
        calls.push_back("FirewallControl");
        firewall = *request;
        firewallName = Copy(request->productName);
        return kWscDone;
    }
};

int32_t FakeInit(int32_t version) {
    if (g_fake->initAnswer != 0) ++g_fake->inits;  // a refused version initialised nothing
    g_fake->calls.push_back("InitLibrary " + std::to_string(version));
    return g_fake->initAnswer;
}
ITarvWSCManager* FakeGetManager() {
    g_fake->calls.push_back("GetWSCManager");
    return g_fake->noManager ? nullptr : g_fake;
}
int32_t FakeRelease() {
    ++g_fake->releases;
    g_fake->calls.push_back("ReleaseLibrary");
    return 1;
}

constexpr char16_t kLibrary[] = u"C:\\Agent\\QORWSC.dll";

class SecurityCenterTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        g_fake = &fake;
        // The module's code is linked into this program: its folder is the module's.
        sim::SetModuleFileName(u"C:\\Agent\\XAVOModDovaz.dll");
        host.PutValue(0, 0x4009719, new CSimpleSerializable<std::u16string>(u"C:\\Agent\\"));
        host.PutValue(0, 0x400905D, new CSimpleSerializable<std::u16string>(u"Vorna Endpoint"));
        host.PutValue(0, 0x4009051, new CSimpleSerializable<std::u16string>(u"Vorna Firewall"));
        host.PutValue(0, 0x4009006, new CSimpleSerializable<std::u16string>(u"Vorna"));
        host.PutValue(0, 0x4009015, new CSimpleSerializable<std::u16string>(u"7.4"));
        Firewall(true);
        sim::RegisterModule(kLibrary, {{"QORWSC_InitLibrary", reinterpret_cast<void*>(&FakeInit)},
                                       {"QORWSC_GetWSCManager", reinterpret_cast<void*>(&FakeGetManager)},
                                       {"QORWSC_ReleaseLibrary", reinterpret_cast<void*>(&FakeRelease)}});
    }
    void TearDown() override {
        ManagerTest::TearDown();
        g_fake = nullptr;
    }
    // Items 5, 11, 12 and 21 in the catalog, edition as given.
    void Start(uint32_t edition, std::vector<TestItem> items = {{5, {{9, u"40"}}}, {11, {{48, u"20"}}},
                                                                {12, {{2, u"5"}}}, {21, {{9, u"10"}}}}) {
        host.PutValue(0, 0x4009717, new CSimpleSerializable<uint32_t>(edition));
        std::vector<uint32_t> order;
        for (const TestItem& i : items) order.push_back(i.itemId);
        Publish(CatalogText(items, {{1, {5, 21}}, {3, {11, 12}}}, order));
        fake.calls.clear();
    }
    void Firewall(bool present) {
        host.PutValue(0, 0x4012054, new CSimpleSerializable<bool>(present));
        host.PutValue(0, 0x4009921, new CSimpleSerializable<bool>(false));
        host.PutValue(0, 0x401C007, new CSimpleSerializable<bool>(true));
    }
    void Antivirus(bool present) { host.PutValue(0, 0x4009079, new CSimpleSerializable<bool>(!present)); }
    // The library's loads and frees as the simulated machine logged them.
    size_t Loads() { return sim::CountCalls("LoadLibraryExW"); }
    size_t Frees() { return sim::CountCalls("FreeLibrary"); }
    void ExpectBalanced(const char* what) {
        EXPECT_EQ(sim::LoadedModules(), 0) << what << ": every library loaded was freed";
        EXPECT_EQ(fake.inits, fake.releases) << what;
        EXPECT_EQ(SecurityCenterBindings(), 0) << what;
    }
    uint32_t Failures() { return manager->SecurityCenterFailures(); }
    // Counts failures until there are n in a row.
    void FailuresInARow(uint32_t n) {
        for (uint32_t i = Failures(); i < n; ++i) manager->CountSecurityCenterFailure();
    }

    FakeLibrary fake;
};

TEST_F(SecurityCenterTest, TheLibraryIsLoadedByItsFullPathWithTheAlteredSearch) {
    Start(12);
    Stored(5, 1);
    EXPECT_TRUE(UpdateAntivirusState(*manager));
    bool byPath = false;
    for (const std::string& line : sim::CallLog())
        if (line.rfind("LoadLibraryExW", 0) == 0) byPath = line.find("C:\\Agent\\QORWSC.dll") != std::string::npos;
    EXPECT_TRUE(byPath);
    ExpectBalanced("one operation");
}

// The module's own folder first, then the install folder, both as absolute
// folders; the trace says which one the library came from.
TEST_F(SecurityCenterTest, TheLibraryComesFromTheModulesFolderElseFromTheInstallFolder) {
    struct Row {
        const char* what;
        const char16_t* module;
        const char16_t* installFolder;
        std::vector<std::string> loads;
        const char16_t* from;  // null: not loaded
    };
    const Row rows[] = {
        {"beside the module", u"C:\\Agent\\XAVOModDovaz.dll", u"C:\\Agent\\",
         {"C:\\Agent\\QORWSC.dll"}, u"the module's folder"},
        {"in the install folder only", u"C:\\Agent\\Modules\\XAVOModDovaz.dll", u"C:\\Agent\\",
         {"C:\\Agent\\Modules\\QORWSC.dll", "C:\\Agent\\QORWSC.dll"}, u"the install folder"},
        {"an install folder that is no absolute folder", u"C:\\Agent\\Modules\\XAVOModDovaz.dll", u"Agent\\",
         {"C:\\Agent\\Modules\\QORWSC.dll"}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        sim::Reset();
        fake = FakeLibrary();
        SetUp();
        sim::SetModuleFileName(r.module);
        host.PutValue(0, 0x4009719, new CSimpleSerializable<std::u16string>(r.installFolder));
        Start(12);
        Stored(5, 1);
        const size_t logged = sim::CallLog().size();
        sim::ClearTrace();
        EXPECT_EQ(UpdateAntivirusState(*manager), r.from != nullptr);
        std::vector<std::string> loads;
        for (size_t i = logged; i < sim::CallLog().size(); ++i) {
            const std::string& line = sim::CallLog()[i];
            if (line.rfind("LoadLibraryExW ", 0) == 0) loads.push_back(line.substr(15, line.find(' ', 15) - 15));
        }
        EXPECT_EQ(loads, r.loads);
        if (r.from != nullptr) {
            EXPECT_EQ(tarv_module_test::Traced(plat::kTraceLevelInformation, 14, {r.from, u"QORWSC.dll"}).size(), 1u);
        }
        ExpectBalanced(r.what);
    }
}

TEST_F(SecurityCenterTest, EveryEarlyStopOfTheFrameGivesBackWhatItTook) {
    struct Row {
        const char* what;
        std::function<void(FakeLibrary&, standin::ServiceHost&)> arrange;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"no library where the module looks",
         [](FakeLibrary&, standin::ServiceHost& h) {
             sim::SetModuleFileName(u"C:\\Other\\XAVOModDovaz.dll");
             h.PutValue(0, 0x4009719, new CSimpleSerializable<std::u16string>(u"C:\\Other\\"));
         },
         {}},
        {"refused version", [](FakeLibrary& f, standin::ServiceHost&) { f.initAnswer = 0; }, {"InitLibrary 1"}},
        {"no manager", [](FakeLibrary& f, standin::ServiceHost&) { f.noManager = true; },
         {"InitLibrary 1", "GetWSCManager", "ReleaseLibrary"}},
        {"not initialised", [](FakeLibrary& f, standin::ServiceHost&) { f.initializeAnswer = kWscConnectionFailed; },
         {"InitLibrary 1", "GetWSCManager", "Initialize", "ReleaseLibrary"}},
    };
    for (const Row& r : rows) {
        TearDown();
        sim::Reset();
        fake = FakeLibrary();
        SetUp();
        r.arrange(fake, host);
        Start(12);
        Stored(5, 1);
        fake.calls.clear();
        EXPECT_FALSE(UpdateAntivirusState(*manager)) << r.what << ": run again";
        EXPECT_EQ(fake.calls, r.calls) << r.what;
        EXPECT_EQ(Failures(), 0u) << r.what << ": an early stop counts no failure";
        ExpectBalanced(r.what);
    }
}

TEST_F(SecurityCenterTest, ALibraryWithoutAllItsExportsIsFreedOnce) {
    sim::RegisterModule(kLibrary, {{"QORWSC_InitLibrary", reinterpret_cast<void*>(&FakeInit)},
                                   {"QORWSC_GetWSCManager", reinterpret_cast<void*>(&FakeGetManager)}});
    Start(12);
    Stored(5, 1);
    EXPECT_FALSE(UpdateAntivirusState(*manager));
    EXPECT_TRUE(fake.calls.empty()) << "nothing of it is called";
    EXPECT_EQ(Loads(), 1u);
    EXPECT_EQ(Frees(), 1u);
    EXPECT_EQ(SecurityCenterBindings(), 0);
}

TEST_F(SecurityCenterTest, NestedBindsLoadOnceAndTheLastUnbindFrees) {
    Start(12);
    ASSERT_TRUE(BindSecurityCenterLibrary(*manager));
    ASSERT_TRUE(BindSecurityCenterLibrary(*manager));
    EXPECT_EQ(Loads(), 1u);
    UnbindSecurityCenterLibrary();
    EXPECT_EQ(Frees(), 0u);
    UnbindSecurityCenterLibrary();
    EXPECT_EQ(Frees(), 1u);
    // Stop gives back a binding an operation left behind.
    ASSERT_TRUE(BindSecurityCenterLibrary(*manager));
    ReleaseSecurityCenter(*manager);
    EXPECT_EQ(SecurityCenterBindings(), 0);
    EXPECT_EQ(sim::LoadedModules(), 0);
}

TEST_F(SecurityCenterTest, ProtectedLaunchIsAskedBeforeTheOperationsFirstCall) {
    host.PutValue(0, 0x4018004, new CSimpleSerializable<bool>(true));
    Start(12);
    Stored(5, 1);
    EXPECT_TRUE(UpdateAntivirusState(*manager));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"InitLibrary 1", "GetWSCManager", "Initialize", "Protected",
                                                    "Update 2", "Uninitialize", "ReleaseLibrary"}));
}

TEST_F(SecurityCenterTest, RefreshRegistersWhatIsPresentAndNotYetRegistered) {
    struct Row {
        const char* what;
        uint32_t edition;
        int32_t registered;
        bool av, fw;
        std::vector<std::string> calls;        // between Initialize and Uninitialize
        std::vector<uint32_t> registeredTypes;  // of the Register call
        const char16_t* program;
    };
    const Row rows[] = {
        {"edition 5, anti-virus only", 5, 0, true, false, {"Query 3", "Register 1"}, {1}, u"WIXTMain.exe"},
        {"edition 7, firewall gone", 7, 3, true, false, {"Query 3", "Unregister 1"}, {}, nullptr},
        {"edition 12, anti-spyware missing", 12, 3, true, true, {"Query 3", "Register 1"}, {4}, u"QORWSC.exe"},
        {"edition 10, all", 10, 0, true, true, {"Query 3", "Register 3"}, {1, 2, 4}, u"DOQ3WSC.exe"},
        {"edition 16, no anti-spyware", 16, 0, true, true, {"Query 3", "Register 2"}, {1, 2}, u"QORWSC.exe"},
    };
    for (const Row& r : rows) {
        TearDown();
        sim::Reset();
        fake = FakeLibrary();
        SetUp();
        Antivirus(r.av);
        Firewall(r.fw);
        fake.queryAnswers = {r.registered};
        Start(r.edition);
        EXPECT_EQ(RefreshRegistration(*manager), 0u) << r.what;
        std::vector<std::string> between;
        bool in = false;
        for (const std::string& c : fake.calls) {
            if (c == "Uninitialize") in = false;
            if (in && c != "same path text") between.push_back(c);
            if (c == "Initialize") in = true;
        }
        EXPECT_EQ(between, r.calls) << r.what;
        if (r.registeredTypes.empty()) continue;
        const std::vector<Seen>& seen = fake.records.back();
        ASSERT_EQ(seen.size(), r.registeredTypes.size()) << r.what;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].type, r.registeredTypes[i]) << r.what;
            EXPECT_EQ(seen[i].path, std::u16string(u"C:\\Agent\\") + r.program) << r.what;
            EXPECT_EQ(seen[i].updatePath, seen[i].path) << r.what;
            EXPECT_EQ(seen[i].enabled, 1);
            EXPECT_EQ(seen[i].upToDate, 1);
            EXPECT_EQ(seen[i].notifications, 1);
            EXPECT_EQ(seen[i].expired, 0);
            EXPECT_EQ(seen[i].company, u"Vorna");
            EXPECT_EQ(seen[i].version, u"7.4");
            EXPECT_EQ(seen[i].display, seen[i].type == 2 ? u"Vorna Firewall" : u"Vorna Endpoint");
            const plat::Guid& guid = seen[i].type == 1 ? kAntivirusGuid : seen[i].type == 2 ? kFirewallGuid
                                                                                            : kAntispywareGuid;
            EXPECT_EQ(seen[i].guid, guid) << r.what;
        }
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "same path text"), 0) << "a copy of its own";
        ExpectBalanced(r.what);
    }
}

TEST_F(SecurityCenterTest, TheSkipFlagTreatsEveryEntryAsUnregisteredOnce) {
    Start(12);
    manager->SetSkipQuery(true);
    EXPECT_EQ(RefreshRegistration(*manager), 0u);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "Query 3"), 0);
    EXPECT_EQ(fake.records.back().size(), 3u);
    EXPECT_FALSE(manager->SkipQuery());
}

TEST_F(SecurityCenterTest, AQueryAnswerBeyondTheTypesIsAFailureToRetry) {
    Start(12);
    fake.queryAnswers = {kWscMutexNotObtained};
    EXPECT_EQ(RefreshRegistration(*manager), 1u);
    EXPECT_EQ(RemoveRegistration(*manager), 1u);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "Register 1") +
                  std::count(fake.calls.begin(), fake.calls.end(), "Unregister 1"),
              0)
        << "9 is no set of registered types";
    EXPECT_EQ(Failures(), 0u);
    ExpectBalanced("after the mutex answer");
}

TEST_F(SecurityCenterTest, FailuresCountUntilASuccessAndFromSixHundredNothingIsTried) {
    Start(12);
    fake.registerAnswers = {kWscRejected, kWscRejected, kWscRejected, kWscDone};
    for (uint32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(RefreshRegistration(*manager), 1u);
        EXPECT_EQ(Failures(), i);
    }
    EXPECT_EQ(RefreshRegistration(*manager), 0u);
    EXPECT_EQ(Failures(), 0u);
    Stored(5, 1);
    FailuresInARow(kMostSecurityCenterFailures);
    const size_t loads = Loads();
    EXPECT_FALSE(UpdateAntivirusState(*manager));
    EXPECT_FALSE(PushFirewallState(*manager, true));
    EXPECT_EQ(RefreshRegistration(*manager), 0u);
    EXPECT_EQ(RemoveRegistration(*manager), 0u);
    EXPECT_EQ(Loads(), loads) << "given up: the library is not even loaded";
}

TEST_F(SecurityCenterTest, RemovalListsWhatIsRegisteredInItsOrder) {
    struct Row {
        uint32_t edition;
        int32_t found;
        const char* query;
        std::vector<uint32_t> removed;
    };
    const Row rows[] = {{5, 0, "Query 2", {}}, {10, 0, "Query 3", {}}, {9, 5, "Query 3", {1, 4}},
                        {16, 3, "Query 2", {1, 2}}, {15, 7, "Query 3", {1, 2, 4}}};
    for (const Row& r : rows) {
        TearDown();
        sim::Reset();
        fake = FakeLibrary();
        SetUp();
        fake.queryAnswers = {r.found};
        Start(r.edition);
        FailuresInARow(5);
        EXPECT_EQ(RemoveRegistration(*manager), 0u) << r.edition;
        EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), r.query), fake.calls.end()) << r.edition;
        if (r.removed.empty()) {
            EXPECT_EQ(fake.records.size(), 1u) << "the query alone";
            EXPECT_EQ(Failures(), 5u) << "nothing removed: the counter stays";
        } else {
            std::vector<uint32_t> types;
            for (const Seen& s : fake.records.back()) types.push_back(s.type);
            EXPECT_EQ(types, r.removed) << r.edition;
            EXPECT_EQ(fake.folder, u"C:\\Agent\\");
            EXPECT_EQ(Failures(), 0u);
        }
    }
}

TEST_F(SecurityCenterTest, TheAntivirusStateFollowsItemsFiveAndTwentyOne) {
    Start(9);
    EXPECT_TRUE(UpdateAntivirusState(*manager)) << "neither stored: nothing to do";
    EXPECT_TRUE(fake.calls.empty());
    Stored(5, 9);
    Stored(21, 1);
    EXPECT_TRUE(UpdateAntivirusState(*manager));
    const std::vector<Seen>& seen = fake.records.back();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 1u);
    EXPECT_EQ(seen[1].type, 4u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.enabled, 1) << "item 21 in order";
        EXPECT_TRUE(s.nullPaths);
    }
    Stored(21, 9);
    EXPECT_TRUE(UpdateAntivirusState(*manager));
    EXPECT_EQ(fake.records.back()[0].enabled, 0);
    // The probe says no anti-virus: nothing is touched.
    Antivirus(false);
    fake.calls.clear();
    EXPECT_TRUE(UpdateAntivirusState(*manager));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SecurityCenterTest, TheFirewallStateAndItsControlFollowItemsElevenAndTwelve) {
    struct Row {
        const char* what;
        uint32_t edition;
        int32_t item11;  // 0: not stored
        int32_t item12;
        bool answer;
        std::vector<std::string> ops;  // Update and FirewallControl calls in order
        int32_t enabled;
    };
    const Row rows[] = {
        {"in order, 12 absent, edition 12", 12, 1, 0, true, {"Update 1", "FirewallControl"}, 1},
        {"in order, 12 in order", 12, 1, 1, true, {"Update 1", "FirewallControl"}, 1},
        {"in order, 12 failing", 12, 1, 2, true, {"FirewallControl", "Update 1"}, 0},
        {"failing", 12, 48, 0, true, {"FirewallControl", "Update 1"}, 0},
        {"edition 11: no control", 11, 1, 0, true, {"Update 1"}, 1},
        {"not stored", 12, 0, 0, false, {}, -1},
    };
    for (const Row& r : rows) {
        TearDown();
        sim::Reset();
        fake = FakeLibrary();
        SetUp();
        host.PutValue(0, 0x400B005, new CSimpleSerializable<bool>(false));
        Start(r.edition);
        if (r.item11) Stored(11, r.item11);
        if (r.item12) Stored(12, r.item12);
        fake.calls.clear();
        fake.records.clear();
        EXPECT_EQ(UpdateFirewallState(*manager), r.answer) << r.what;
        std::vector<std::string> ops;
        for (const std::string& c : fake.calls)
            if (c.rfind("Update", 0) == 0 || c == "FirewallControl") ops.push_back(c);
        EXPECT_EQ(ops, r.ops) << r.what;
        if (r.enabled >= 0) {
            ASSERT_FALSE(fake.records.empty()) << r.what;
            EXPECT_EQ(fake.records.back()[0].type, 2u);
            EXPECT_EQ(fake.records.back()[0].enabled, r.enabled) << r.what;
            EXPECT_EQ(fake.records.back()[0].display, u"Vorna Firewall");
        }
        if (r.ops.size() == 2 && r.enabled == 1) {
            EXPECT_EQ(fake.firewallName, u"Vorna Firewall");
            EXPECT_EQ(fake.firewall.registerControl, 1);
        } else if (r.ops.size() == 2) {
            EXPECT_EQ(fake.firewall.productName, nullptr);
            EXPECT_EQ(fake.firewall.registerControl, 0);
        }
        // The control runs in a frame without Initialize.
        if (std::find(fake.calls.begin(), fake.calls.end(), "FirewallControl") != fake.calls.end()) {
            const auto at = std::find(fake.calls.begin(), fake.calls.end(), "FirewallControl");
            EXPECT_NE(*(at - 1), "Initialize") << r.what;
            EXPECT_EQ(*(at - 1), "GetWSCManager") << r.what;
        }
        ExpectBalanced(r.what);
    }
}

TEST_F(SecurityCenterTest, AnEditionWithoutAFirewallItemIsDoneWithItsFirewall) {
    Start(12, {{5, {{9, u"40"}}}});
    EXPECT_TRUE(UpdateFirewallState(*manager)) << "no item 11 in the catalog: never stored, nothing to retry";
    EXPECT_TRUE(PushFirewallState(*manager, true));
    EXPECT_TRUE(fake.calls.empty());
}

#endif

}  // namespace
}  // namespace autodiag
