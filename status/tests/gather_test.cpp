// The protection list, the identity of the installation and the gather's
// order, seen through ZELKDIAG_GetProtectionStatus.
#include <tarv/platform/codepage.h>
#include <tarv/sim/codepage.h>
#include <tarv/sim/sysinfo.h>

#include "fixture.h"

namespace zt {
namespace {

class GatherTest : public ZelkTest {
protected:
    void SetUp() override {
        ZelkTest::SetUp();
        HealthyAgent();
        Initialise();
    }
    // A status call that must succeed (0) or fail with its own code.
    ProtectionStatus* Get(int32_t expected = 0) {
        ProtectionStatus* record = nullptr;
        EXPECT_EQ(Status(&record), expected);
        return record;
    }
    std::vector<int32_t> Ids(const ProtectionStatus* r) {
        std::vector<int32_t> ids;
        for (uint32_t i = 0; i < r->ProtectionCount; ++i) ids.push_back(r->Protections[i].ProtectionID);
        return ids;
    }
};

TEST_F(GatherTest, TheListDependsOnTheServerTheAgentAndTheSystem) {
    struct Case {
        bool gavs, agent, oldWorkstation;
        std::vector<int32_t> ids;
    } cases[] = {
        {false, false, false,
         {2, 4, 8192, 0x4000, 64, 256, 4096, 0x20000, 0x80000, 0x200000, 0x400000, 0x800000}},
        {true, true, false,
         {2, 8192, 0x4000, 64, 256, 512, 1024, 2048, 0x8000, 4096, 0x20000, 0x100000, 0x80000, 0x200000,
          0x400000, 0x800000}},
        {false, true, true, {2, 4, 8192, 0x4000, 64, 256, 4096, 0x20000, 0x100000, 0x80000, 0x200000, 0x400000}},
        {true, false, true,
         {2, 8192, 0x4000, 64, 256, 512, 1024, 2048, 0x8000, 4096, 0x20000, 0x80000, 0x200000, 0x400000}},
        {false, false, true, {2, 4, 8192, 0x4000, 64, 256, 4096, 0x20000, 0x80000, 0x200000, 0x400000}},
    };
    for (const Case& c : cases) {
        ZelkUtil_Test_SetFlags(c.gavs, c.agent);
        sim::SetOsVersion(c.oldWorkstation ? plat::OsVersion{5, 1, 2600, 3, 0, plat::kVerNtWorkstation}
                                           : plat::OsVersion{10, 0, 19045, 0, 0, plat::kVerNtWorkstation});
        ProtectionStatus* r = Get();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Ids(r), c.ids) << c.gavs << c.agent << c.oldWorkstation;
        for (uint32_t i = 0; i < r->ProtectionCount; ++i) {
            EXPECT_EQ(r->ProtectionExtras[i].ProtectionID, r->Protections[i].ProtectionID);
            EXPECT_EQ(r->Protections[i].Installed, 1);
        }
    }
    // A server of the old kind is no old workstation.
    sim::SetOsVersion(plat::OsVersion{5, 2, 3790, 2, 0, 3});
    ZelkUtil_Test_SetFlags(false, false);
    EXPECT_EQ(Ids(Get()).back(), 0x800000);
    // A version that cannot be read counts as no old workstation either.
    sim::FailCall("GetVersionExW", 5);
    EXPECT_EQ(Ids(Get()).back(), 0x800000);
}

TEST_F(GatherTest, UnitsAreThoseOfTheTable) {
    ZelkUtil_Test_SetFlags(true, true);
    ProtectionStatus* r = Get();
    const std::pair<int32_t, int32_t> units[] = {
        {2, 1},          {8192, 1},      {0x4000, 64},    {64, 2},       {256, 8},        {512, 16},
        {1024, 16},      {2048, 16},     {0x8000, 16},    {4096, 32},    {0x20000, 512},  {0x100000, 512},
        {0x80000, 1024}, {0x200000, 2048}, {0x400000, 4096}, {0x800000, 1}};
    for (auto [id, unit] : units) {
        const zelk::ProtectionEntry* e = Entry(r, id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->UnitID, unit) << id;
    }
}

// One row of the list under one scripted state: (Started, Activated).
struct Mapping {
    const char* what;
    int32_t id;
    uint32_t item;
    std::optional<uint32_t> status;  // nullopt: the item cannot be looked up
    uint32_t configured;             // 0: none set
    std::optional<bool> c;           // nullopt: the configured value cannot be read
    std::optional<uint32_t> status12;
    uint8_t started, activated;
};

TEST_F(GatherTest, EachRowMapsItsItemAsTheTableSays) {
    const Mapping cases[] = {
        {"av running", 2, 5, 1, 0, {}, 1, 1, 1},
        {"av 10", 2, 5, 10, 0, {}, 1, 0, 1},
        {"av other", 2, 5, 7, 0, {}, 1, 0, 0},
        {"av unread", 2, 5, std::nullopt, 0, {}, 1, 0, 0},
        {"email 28", 4, 14, 28, 0x4021001, true, 1, 0, 1},
        {"email, 12 down, c", 4, 14, 1, 0x4021001, true, 3, 0, 1},
        {"email, 12 down, not c", 4, 14, 1, 0x4021001, false, 3, 0, 0},
        {"email, 12 missing", 4, 14, 1, 0x4021001, true, std::nullopt, 0, 0},
        {"web 40 c", 8192, 20, 40, 0x4023001, true, 1, 0, 1},
        {"web 40 not c", 8192, 20, 40, 0x4023001, false, 1, 0, 0},
        {"web 41", 8192, 20, 41, 0x4023001, true, 1, 1, 0},
        {"web, 12 down, c", 8192, 20, 1, 0x4023001, true, 2, 0, 1},
        {"firewall 22", 64, 11, 22, 0x401C007, false, 1, 0, 1},
        {"device 25", 256, 13, 25, 0x201D001, true, 1, 0, 0},
        {"device 26 no marker", 256, 13, 26, 0x201D001, true, 1, 0, 1},
        {"apps 37", 4096, 19, 37, 0x4023002, true, 1, 0, 1},
        {"apps 38", 4096, 19, 38, 0x4023002, true, 1, 1, 0},
        {"outlook 49", 0x20000, 23, 49, 0x1012023, true, 1, 0, 0},
        {"outlook 50 c", 0x20000, 23, 50, 0x1012023, true, 1, 0, 1},
        {"outlook 50 unreadable", 0x20000, 23, 50, 0x1012023, std::nullopt, 1, 0, 1},
        {"printing 52", 0x200000, 25, 52, 0x401F017, true, 1, 0, 0},
        {"printing 53", 0x200000, 25, 53, 0x401F017, true, 1, 0, 1},
        {"bitlocker 55", 0x400000, 26, 55, 0x4020003, true, 1, 0, 1},
        {"bitlocker unread c", 0x400000, 26, 1, 0x4020003, std::nullopt, 1, 0, 0},
        {"shadow 57", 0x800000, 27, 57, 0x4017011, true, 1, 0, 1},
        {"shadow 56", 0x800000, 27, 56, 0x4017011, true, 1, 0, 0},
        {"shadow unread c", 0x800000, 27, 1, 0x4017011, std::nullopt, 1, 0, 0},
    };
    for (const Mapping& m : cases) {
        HealthyAgent();
        if (m.status) Item(m.item, m.status, 0);
        else ZelkUtil_Test_SetItem(m.item, nullptr, nullptr);
        if (m.configured) {
            if (m.c) Config(m.configured, Bool(*m.c));
            else ConfigFails(m.configured);
        }
        if (m.status12) Item(12, m.status12, 0);
        else ZelkUtil_Test_SetItem(12, nullptr, nullptr);
        ProtectionStatus* r = Get();
        ASSERT_NE(r, nullptr) << m.what;
        const zelk::ProtectionEntry* e = Entry(r, m.id);
        ASSERT_NE(e, nullptr) << m.what;
        EXPECT_EQ(e->Started, m.started) << m.what;
        EXPECT_EQ(e->Activated, m.activated) << m.what;
        EXPECT_EQ(e->Coherence, m.started == m.activated ? 1 : 0) << m.what;
        FreeRecords();
    }
}

TEST_F(GatherTest, OnlyAnUnsignedStatusCounts) {
    plat::ScopedVariant text;
    const plat::Variant kinds[] = {I4(1), Bool(true), Text(text, u"1"), plat::Variant{}};
    for (const plat::Variant& status : kinds) {
        ItemValues(5, &status, nullptr);
        ProtectionStatus* r = Get();
        const zelk::ProtectionEntry* e = Entry(r, 2);
        EXPECT_EQ(e->Started, 0) << status.vt;
        EXPECT_EQ(e->Activated, 0) << status.vt;
        FreeRecords();
    }
}

TEST_F(GatherTest, TheItem12StepComesFirstAndCanEndTheEntry) {
    Item(12, 3);  // not running
    Config(0x4023001, Bool(true));
    ZelkUtil_Test_ClearCalls();
    ProtectionStatus* r = Get();
    const zelk::ProtectionEntry* web = Entry(r, 8192);
    EXPECT_EQ(web->Started, 0);
    EXPECT_EQ(web->Activated, 1);
    for (const std::string& call : Calls()) EXPECT_NE(call, "GetItem 1 20") << "item 20 read after item 12 ended the entry";
}

TEST_F(GatherTest, TheEmailRowReadsAFreshItemList) {
    ZelkUtil_Test_ClearCalls();
    Get();
    EXPECT_EQ(CountCalls("Execute"), 2u);
    EXPECT_EQ(CountCalls("GetItem 2 12"), 1u);
    EXPECT_EQ(CountCalls("GetItem 2 14"), 1u);
    EXPECT_EQ(CountCalls("GetItem 1 14"), 0u);
    EXPECT_EQ(CountCalls("SetValue Force=bool:-1"), 1u);
    FreeRecords();
    // Without a fresh list the flags stay 0.
    ZelkUtil_Test_FailNthCall("Execute", 2);
    ProtectionStatus* r = Get();
    const zelk::ProtectionEntry* e = Entry(r, 4);
    EXPECT_EQ(e->Started + e->Activated, 0);
}

TEST_F(GatherTest, TheTelsingRow) {
    struct Case {
        const char* what;
        std::optional<bool> c;         // 0x1012011
        std::optional<uint32_t> gate;  // 0x4026002 as a number; nullopt: unreadable
        std::optional<uint32_t> status12, status, extended;
        uint8_t started, activated;
        int32_t mode;
    } cases[] = {
        {"running", true, 1, 1, 1, 1, 1, 1, 1},
        {"44 with c", true, 1, 1, 44, 0, 0, 1, 0},
        {"44 without c", false, 1, 1, 44, 0, 0, 0, 0},
        {"12 missing gives c", true, 1, std::nullopt, 1, 0, 1, 1, 0},
        {"12 down gives (0, c)", true, 1, 2, 1, 0, 0, 1, 0},
        {"gate unreadable: 12 step runs", true, std::nullopt, 2, 1, 0, 0, 1, 0},
        {"gate 0: no 12 step", true, 0, 2, 1, 0, 1, 1, 0},
        {"c unreadable: 0, no 12 step", std::nullopt, 1, 2, 1, 5, 1, 1, 2},
        {"item unread gives (c, c)", true, 0, 1, std::nullopt, std::nullopt, 1, 1, 0},
        {"mode above 2", true, 0, 1, 1, 5, 1, 1, 2},
        {"mode 1", true, 0, 1, 1, 1, 1, 1, 1},
    };
    for (const Case& k : cases) {
        HealthyAgent();
        if (k.c) Config(0x1012011, Bool(*k.c));
        else ConfigFails(0x1012011);
        if (k.gate) Config(0x4026002, Ui4(*k.gate));
        else ConfigFails(0x4026002);
        if (k.status12) Item(12, k.status12);
        else ZelkUtil_Test_SetItem(12, nullptr, nullptr);
        if (k.status) Item(21, k.status, k.extended);
        else ZelkUtil_Test_SetItem(21, nullptr, nullptr);
        ZelkUtil_Test_ClearCalls();
        ProtectionStatus* r = Get();
        const zelk::ProtectionEntry* e = Entry(r, 0x4000);
        EXPECT_EQ(e->Started, k.started) << k.what;
        EXPECT_EQ(e->Activated, k.activated) << k.what;
        const zelk::ProtectionExtra* x = Extra(r, 0x4000);
        ASSERT_TRUE(x->Value) << k.what;
        EXPECT_EQ(IntValue(x), k.mode) << k.what;
        if (!k.c || !*k.c) {
            EXPECT_EQ(CountCalls("GetValue 0 0x4026002"), 0u) << k.what;
        }
        FreeRecords();
    }
}

TEST_F(GatherTest, TheRemoteDesktopValueIsThereEvenWhenItCannotBeRead) {
    for (auto [set, expected] : {std::pair{1, 1}, {0, 0}, {-1, 0}}) {
        if (set < 0) ConfigFails(0x101204F);
        else Config(0x101204F, Bool(set == 1));
        ProtectionStatus* r = Get();
        const zelk::ProtectionExtra* x = Extra(r, 64);
        ASSERT_TRUE(x->Value);
        EXPECT_EQ(IntValue(x), expected);
        FreeRecords();
    }
}

TEST_F(GatherTest, TheDeviceRowLooksForTheMarkerFile) {
    Item(13, 26);
    Config(0x201D001, Bool(true));
    for (const std::u16string windows : {u"C:\\Windows", u"D:\\Win\\"}) {
        sim::SetWindowsDirectory(windows);
        std::u16string marker = windows + (windows.back() == u'\\' ? u"" : u"\\") + u"rKMQD.tmp";
        sim::RemoveFile(marker);
        EXPECT_EQ(Entry(Get(), 256)->Started, 0);
        sim::SetFile(marker, "");
        EXPECT_EQ(Entry(Get(), 256)->Started, 1);
        EXPECT_EQ(Entry(Get(), 256)->Activated, 1);
        FreeRecords();
        sim::RemoveFile(marker);
    }
    // A Windows folder longer than 261 characters has no marker.
    const std::u16string deep = u"C:\\" + std::u16string(262, u'w');
    sim::SetWindowsDirectory(deep);
    sim::SetFile(deep + u"\\rKMQD.tmp", "");
    EXPECT_EQ(Entry(Get(), 256)->Started, 0);
}

TEST_F(GatherTest, TheGavsIndexRowAsksThreeValuesOfProfile16) {
    ZelkUtil_Test_SetFlags(true, false);
    Item(22, 46);
    struct Case {
        bool a, b, d;
        uint8_t activated;
    } cases[] = {{true, true, false, 1}, {true, false, true, 1}, {true, false, false, 0}, {false, true, true, 0}};
    for (const Case& k : cases) {
        Config(0x3083001, Bool(k.a), 16);
        Config(0x3083004, Bool(k.b), 16);
        Config(0x3083002, Bool(k.d), 16);
        const zelk::ProtectionEntry* e = Entry(Get(), 0x8000);
        EXPECT_EQ(e->Started, 0);
        EXPECT_EQ(e->Activated, k.activated) << k.a << k.b << k.d;
    }
    Item(22, 47);
    EXPECT_EQ(Entry(Get(), 0x8000)->Started, 1);
}

TEST_F(GatherTest, TheOutlookPrintingAndIndexRowsAskTheAddInProbe) {
    ZelkUtil_Test_SetFlags(false, true);
    const int32_t loaded = sim::LoadedModules();
    for (auto [answer, requirements] : {std::pair{2, 0}, {1, 100}, {0, 100}}) {
        Ofprobe_Test_SetAnswer(answer);
        ProtectionStatus* r = Get();
        for (int32_t id : {0x20000, 0x200000, 0x100000}) EXPECT_EQ(Entry(r, id)->Requirements, requirements) << id;
        EXPECT_EQ(Ofprobe_Test_Calls(), 3u);
        FreeRecords();
    }
    EXPECT_EQ(sim::LoadedModules(), loaded) << "Ofprobe.dll stays loaded";
    // Without the library, its export, or the install folder: 100.
    Ofprobe_Test_SetAnswer(2);
    sim::RegisterModule(kFolder + u"\\Ofprobe.dll", {});
    EXPECT_EQ(Entry(Get(), 0x20000)->Requirements, 100);
    sim::FailCall("LoadLibraryExW " + std::string("C:\\Program Files\\Vorna\\Agent\\Ofprobe.dll 8"), 126);
    EXPECT_EQ(Entry(Get(), 0x20000)->Requirements, 100);
}

TEST_F(GatherTest, TheIndexRow) {
    ZelkUtil_Test_SetFlags(false, true);
    struct Case {
        std::optional<uint32_t> status, extended;
        uint8_t started;
        int32_t error, value;
    } cases[] = {{1, 0x13, 1, 10, 3}, {1, 0x03, 1, 0, 3}, {51, 0x13, 0, 0, 3}, {1, std::nullopt, 0, 0, 0}};
    for (const Case& k : cases) {
        Item(24, k.status, k.extended);
        ProtectionStatus* r = Get();
        EXPECT_EQ(Entry(r, 0x100000)->Started, k.started);
        EXPECT_EQ(Extra(r, 0x100000)->Error, k.error);
        ASSERT_TRUE(Extra(r, 0x100000)->Value);
        EXPECT_EQ(IntValue(Extra(r, 0x100000)), k.value);
        FreeRecords();
    }
}

TEST_F(GatherTest, TheSecurityLevelRowIsItem12ItselfAndAnExactNumber) {
    struct Case {
        plat::Variant value;
        uint32_t status12;
        uint8_t started, activated;
    } cases[] = {{Ui4(1), 1, 1, 1}, {Ui4(1), 2, 0, 1}, {Ui4(2), 1, 0, 0}, {Bool(true), 1, 0, 0}, {I4(1), 1, 0, 0}};
    for (const Case& k : cases) {
        Config(0x2025009, k.value);
        Item(12, k.status12);
        const zelk::ProtectionEntry* e = Entry(Get(), 0x80000);
        EXPECT_EQ(e->Started, k.started) << k.value.vt;
        EXPECT_EQ(e->Activated, k.activated) << k.value.vt;
    }
}

TEST_F(GatherTest, OnlyStatusFiftyAndFiftyThreeReadTheirConfiguredValue) {
    Item(23, 1);
    Item(25, 1);
    Get();
    EXPECT_EQ(ZelkUtil_Test_ConfigReads(0, 0x1012023), 0u);
    EXPECT_EQ(ZelkUtil_Test_ConfigReads(0, 0x401F017), 0u);
    Item(23, 50);
    Item(25, 53);
    Get();
    EXPECT_EQ(ZelkUtil_Test_ConfigReads(0, 0x1012023), 1u);
    EXPECT_EQ(ZelkUtil_Test_ConfigReads(0, 0x401F017), 1u);
}

TEST_F(GatherTest, TheBitLockerRowAsksTheStatusByNotification) {
    ConfigFails(0x4020003);
    ZelkUtil_Test_ClearCalls();
    EXPECT_EQ(Entry(Get(), 0x400000)->Requirements, 100);  // nobody answers
    EXPECT_EQ(CountCalls("GetItem 1 26"), 0u) << "item looked up without its configured value";
    EXPECT_EQ(CountCalls("Send EventID=int:67239939;ResponseNeeded=bool:-1"), 1u);
    Config(0x4020003, Bool(true));
    struct Case {
        const char* what;
        std::optional<plat::Variant> status;  // nullopt: no response data
        int32_t requirements;
    } cases[] = {{"true", Bool(true), 0}, {"VARIANT_BOOL 1", plat::Variant{plat::kVtBool, 0, 0, 0, {1}}, 100},
                 {"false", Bool(false), 100}, {"number 1", I4(1), 0}, {"number 0", I4(0), 100},
                 {"no data", std::nullopt, 100}};
    for (const Case& k : cases) {
        Properties data;
        if (k.status) data.Put(u"BitlockerStatus", *k.status);
        plat::Variant v = data.Value();
        ZelkUtil_Test_SetResponse(0x4020003, nullptr, k.status ? &v : nullptr, 0);
        EXPECT_EQ(Entry(Get(), 0x400000)->Requirements, k.requirements) << k.what;
        FreeRecords();
    }
    ZelkUtil_Test_SetResponse(0x4020003, nullptr, nullptr, static_cast<plat::HResult>(0x80004005u));
    EXPECT_EQ(Entry(Get(), 0x400000)->Requirements, 100);
}

TEST_F(GatherTest, TheShadowCopyRow) {
    const double kTime = 45000.5;  // 2023-03-15 12:00
    auto list = [&](int items) {
        auto* c = new Collection();
        for (int i = 0; i < items; ++i) {
            Properties copy;
            copy.Put(u"ShadowCopyTime", Date(kTime + i));
            c->Put(u"copy" + std::u16string(1, char16_t(u'0' + i)), copy.Value());
        }
        return c;
    };
    {
        std::unique_ptr<Collection> two(list(2));
        Config(0x4017014, two->Value());
        Item(27, 1, 2);
        ProtectionStatus* r = Get();
        const zelk::ProtectionExtra* x = Extra(r, 0x800000);
        ASSERT_TRUE(x->Value);
        zelk::SystemTime st;
        std::memcpy(&st, x->Value.get(), sizeof st);
        EXPECT_EQ(st.wYear, 2023);
        EXPECT_EQ(st.wMonth, 3);
        EXPECT_EQ(st.wDay, 16);  // the last element's time
        EXPECT_EQ(st.wHour, 12);
        EXPECT_EQ(x->Error, 2011);
        FreeRecords();
    }
    for (auto [extended, error] : {std::pair{1u, 2010}, {7u, 7}, {0u, 0}}) {
        Item(27, 57, extended);
        EXPECT_EQ(Extra(Get(), 0x800000)->Error, error);
    }
    {
        std::unique_ptr<Collection> none(list(0));
        Config(0x4017014, none->Value());
        EXPECT_FALSE(Extra(Get(), 0x800000)->Value);
    }
    // 0x4017011 unreadable: nothing else is read.
    ConfigFails(0x4017011);
    ZelkUtil_Test_Reset();
    HealthyAgent();
    ConfigFails(0x4017011);
    ProtectionStatus* r = Get();
    EXPECT_EQ(ZelkUtil_Test_ConfigReads(0, 0x4017014), 0u);
    EXPECT_EQ(CountCalls("GetItem 1 27"), 0u);
    EXPECT_EQ(Extra(r, 0x800000)->Error, 0);
    EXPECT_FALSE(Extra(r, 0x800000)->Value);
    // 0x4017014 unreadable: item 27 is not looked up.
    HealthyAgent();
    ConfigFails(0x4017014);
    ZelkUtil_Test_ClearCalls();
    Get();
    EXPECT_EQ(CountCalls("GetItem 1 27"), 0u);
}

TEST_F(GatherTest, ProductIdentity) {
    struct Case {
        const char* what;
        std::optional<std::u16string> normal;  // nullopt: missing
        uint32_t type;
        int32_t result;
        const char* version;
    } cases[] = {
        {"leading zero", u"08.0.22.25", plat::kRegSz, 0, "8.0.22.25"},
        {"nineteen", u"1234567890123456789", plat::kRegSz, 0, "1234567890123456789"},
        {"twenty", u"12345678901234567890", plat::kRegSz, 4, ""},
        {"dword", u"8.0", plat::kRegDword, 4, ""},
        {"missing", std::nullopt, plat::kRegSz, 4, ""},
        {"only one zero goes", u"008", plat::kRegSz, 0, "08"},
    };
    // Twenty characters stored without a terminator fill the field and do not fit it.
    {
        std::vector<uint8_t> data;
        for (char16_t c : std::u16string(20, u'9')) data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
        sim::SetRegValue(false, kSetup, u"Normal", plat::kRegSz, data);
        ProtectionStatus* r = Get(4);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ProductVersion[19], 0);
        FreeRecords();
    }
    for (const Case& k : cases) {
        if (k.normal) {
            std::vector<uint8_t> data;
            for (char16_t c : *k.normal) data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
            data.insert(data.end(), {0, 0});
            sim::SetRegValue(false, kSetup, u"Normal", k.type, data);
        } else {
            sim::FailCall("SHGetValueA", plat::kErrorFileNotFound, 1);  // what a missing value answers
        }
        ProtectionStatus* r = Get(k.result);
        ASSERT_NE(r, nullptr) << k.what;
        EXPECT_STREQ(r->ProductID, "ZKC") << k.what;
        if (k.result == 0) EXPECT_STREQ(r->ProductVersion, k.version) << k.what;
        else EXPECT_EQ(r->ProtectionCount, 0u) << k.what;
        FreeRecords();
    }
}

TEST_F(GatherTest, MachineId) {
    const std::u16string k39(39, u'M'), k40(40, u'M');
    struct Case {
        const char* what;
        const char16_t* muid;
        int32_t init;
        int32_t result;
        uint32_t releases;
    } cases[] = {
        {"39 characters", k39.c_str(), 1, 0, 1}, {"40 characters", k40.c_str(), 1, 13, 1},
        {"none", nullptr, 1, 4, 1},              {"empty", u"", 1, 4, 1},
        {"init refused", u"MUID", 0, 1, 0},
    };
    for (const Case& k : cases) {
        QORMuid_Test_Set(k.muid, k.init);
        ProtectionStatus* r = Get(k.result);
        ASSERT_NE(r, nullptr) << k.what;
        if (k.result == 0) {
            EXPECT_EQ(std::string(r->MUID), std::string(39, 'M')) << k.what;
        }
        EXPECT_EQ(QORMuid_Test_ReleaseCalls(), k.releases) << k.what;
        EXPECT_EQ(QORMuid_Test_Open(), 0) << k.what;
        EXPECT_EQ(r->ProtectionCount, k.result == 0 ? r->ProtectionCount : 0u) << k.what;
        FreeRecords();
    }
}

TEST_F(GatherTest, MachineIdLibraryMissingOrIncomplete) {
    const int32_t loaded = sim::LoadedModules();
    sim::RegisterModule(kFolder + u"\\QORMuid.dll", {{"qorMuid_InitLibrary", nullptr}});
    Get(1);
    sim::FailCall("LoadLibraryExW C:\\Program Files\\Vorna\\Agent\\QORMuid.dll 8", plat::kErrorModNotFound);
    Get(1);
    EXPECT_EQ(sim::LoadedModules(), loaded) << "QORMuid.dll stays loaded";
}

TEST_F(GatherTest, AMachineIdThatDoesNotFitItsFieldInTheCodePageIsRefused) {
    // 39 characters of three bytes each in UTF-8: 117 bytes for a 40-byte field.
    sim::SetAnsiCodePage(plat::kCpUtf8);
    const std::u16string wide(39, u'\u4e2d');
    QORMuid_Test_Set(wide.c_str(), 1);
    ProtectionStatus* r = Get(13);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->MUID[0], 0);
    EXPECT_EQ(r->SigFileCount, 0u);  // the fields after the machine id are untouched
    // 13 such characters fit: 39 bytes and the terminator.
    FreeRecords();
    const std::u16string fits(13, u'\u4e2d');
    QORMuid_Test_Set(fits.c_str(), 1);
    r = Get(0);
    EXPECT_EQ(std::strlen(r->MUID), 39u);
}

TEST_F(GatherTest, AFailingStepEndsTheGatherButTheRecordKeepsWhatItHas) {
    sim::FailCall("SHGetValueA", plat::kErrorFileNotFound);
    ZelkUtil_Test_ClearCalls();
    ProtectionStatus* r = Get(4);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->ProductID, "ZKC");
    EXPECT_EQ(r->InstallPending, 0);
    EXPECT_FALSE(r->Protections);
    EXPECT_FALSE(r->ProtectionExtras);
    EXPECT_EQ(QORMuid_Test_InitCalls(), 0u);
    EXPECT_EQ(CountCalls("CreateVMRObject 2"), 0u);
    EXPECT_EQ(CountCalls("GetItem"), 0u);
    EXPECT_FALSE(sim::FileBytes(kCache)) << "a failed gather reached the cache";
    EXPECT_EQ(sim::CountCalls("OpenSCManagerW"), 0u);
}

TEST_F(GatherTest, TheLaterSectionsNeverFailTheGather) {
    ZelkUtil_Test_SetResponse(0x100026, u"get", nullptr, static_cast<plat::HResult>(0x80004005u));
    Config(0x3085007, Bool(true));
    ConfigFails(0x402A001);
    ConfigFails(0x3015004);
    ZelkUtil_Test_FailNthCall("GetCount", 1);
    ProtectionStatus* r = Get(0);
    EXPECT_EQ(r->CommStatsCount, 0u);
    EXPECT_FALSE(r->CommStats);
    EXPECT_EQ(r->SigFileCount, 0u);
    ASSERT_TRUE(r->DataSearching);
    EXPECT_EQ(r->DataSearching->IndexPath[0], 0);
    EXPECT_EQ(r->CommStatusCount, 0u);
    EXPECT_TRUE(r->CommStatus);
}

TEST_F(GatherTest, SignatureFilesAndDate) {
    const uint32_t kinds[] = {0x5003, 0x1FFF};
    const zelk::SystemTime dates[] = {{2024, 1, 1, 1, 0, 0, 0, 0}, {2024, 2, 4, 1, 5, 6, 7, 8}};
    ZelkUtil_Test_SetSigFiles(2, kinds, dates);
    Config(0x4004003, Ui4(uint32_t(kSigFileTime >> 32)));
    Config(0x4004002, Ui4(uint32_t(kSigFileTime)));
    ZelkUtil_Test_ClearCalls();
    ProtectionStatus* r = Get();
    ASSERT_EQ(r->SigFileCount, 2u);
    EXPECT_EQ(r->SigFiles[0].Type, 5);
    EXPECT_EQ(r->SigFiles[0].Subtype, 3);
    EXPECT_EQ(r->SigFiles[1].Type, 1);
    EXPECT_EQ(r->SigFiles[1].Subtype, 0xFFF);
    EXPECT_EQ(r->SigFiles[1].DateTime.wMilliseconds, 8);
    EXPECT_EQ(CountCalls("Open 2"), 1u);
    EXPECT_EQ(r->LastSigDate.wYear, 2024);
    EXPECT_EQ(r->LastSigDate.wDayOfWeek, 1);
    FreeRecords();

    // Any failing call empties the list; so does a count of 0.
    for (const char* op : {"GetDate", "GetKind", "Open", "GetCount"}) {
        ZelkUtil_Test_FailNthCall(op, op[3] == 'D' || op[3] == 'K' ? 2 : 1);
        r = Get();
        EXPECT_EQ(r->SigFileCount, 0u) << op;
        EXPECT_FALSE(r->SigFiles) << op;
        FreeRecords();
        ZelkUtil_Test_FailNthCall(op, 0);
    }
    ZelkUtil_Test_SetSigFiles(0, nullptr, nullptr);
    r = Get();
    EXPECT_EQ(r->SigFileCount, 0u);
    EXPECT_FALSE(r->SigFiles);
    FreeRecords();
    ZelkUtil_Test_FailCreate(2, 0);  // an object of another kind
    EXPECT_EQ(Get()->SigFileCount, 0u);
}

TEST_F(GatherTest, ASignatureCountTheListCannotBackLeavesItEmpty) {
    // A count from outside: one whose size in bytes does not fit 32 bits
    // (or wraps to 8 there), and one larger than the files behind it.
    const uint32_t kinds[] = {0x5003, 0x1FFF};
    const zelk::SystemTime dates[] = {{2024, 1, 1, 1, 0, 0, 0, 0}, {2024, 2, 4, 1, 5, 6, 7, 8}};
    ZelkUtil_Test_SetSigFiles(2, kinds, dates);
    for (uint32_t count : {0xFFFFFFFFu, 0x0AAAAAABu, 1025u, 3u}) {
        ZelkUtil_Test_SetSigFileCount(count);
        const size_t logged = AllocatorLogged();
        ProtectionStatus* r = Get();
        ASSERT_NE(r, nullptr) << count;
        EXPECT_EQ(r->SigFileCount, 0u) << count;
        EXPECT_FALSE(r->SigFiles) << count;
        // A count past any product's files is not allocated for at all.
        EXPECT_LE(MostElementsAsked(logged), 1024u) << count;
        EXPECT_TRUE(r->CommStatus) << count << ": the gather stopped at the signature files";
        FreeRecords();
    }
}

TEST_F(GatherTest, TheSignatureDateNeedsBothHalvesAndANumberInOne) {
    struct Case {
        const char* what;
        std::optional<plat::Variant> high, low;
        uint16_t year;  // 0: unchanged
    } cases[] = {
        {"both", Ui4(uint32_t(kSigFileTime >> 32)), Ui4(uint32_t(kSigFileTime)), 2024},
        {"high unreadable", std::nullopt, Ui4(1), 0},
        {"neither a number", Bool(true), I4(5), 0},
        {"low not a number: counted as 0", Ui4(uint32_t(kSigFileTime >> 32)), Bool(true), 2023},
        {"top bit set", Ui4(0x80000000u), Ui4(0), 0},
    };
    for (const Case& k : cases) {
        if (k.high) Config(0x4004003, *k.high);
        else ConfigFails(0x4004003);
        if (k.low) Config(0x4004002, *k.low);
        else ConfigFails(0x4004002);
        ProtectionStatus* r = Get();
        EXPECT_EQ(r->LastSigDate.wYear, k.year) << k.what;
        FreeRecords();
    }
}

TEST_F(GatherTest, GlobalAuditIsABoolean) {
    for (auto [value, expected] : {std::pair{Bool(true), 1}, {Bool(false), 0}, {Ui4(1), 0}}) {
        Config(0x4009079, value);
        EXPECT_EQ(Get()->GlobalAudit, expected);
    }
    ConfigFails(0x4009079);
    EXPECT_EQ(Get()->GlobalAudit, 0);
}

}  // namespace
}  // namespace zt
