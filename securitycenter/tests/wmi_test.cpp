// The WMI road (XP, XP x64, Vista without a service pack): each instance
// property written as listed, the create, update and delete steps and their
// failures, the monitoring value of Vista, and the queries of both roads.
#include "fixture.h"

namespace wsctest {
namespace {

const std::u16string kMonitoringAv = u"SOFTWARE\\Microsoft\\Security Center\\Monitoring\\VornaAntivirus";
const std::u16string kMonitoringFw = u"SOFTWARE\\Microsoft\\Security Center\\Monitoring\\VornaFirewall";

class WmiRoad : public WscTest {
protected:
    ITarvWSCManager* Start(const WindowsRow& row) { return Fresh(row); }
    // The properties written, in order, as the log has them.
    static std::vector<std::string> Puts() {
        std::vector<std::string> out;
        for (const std::string& line : sim::CallLog())
            if (line.rfind("IWbemClassObject::Put ", 0) == 0) out.push_back(line.substr(22));
        return out;
    }
    // Put(name, 0, value, 0), as every property is written.
    static std::string Text(const char* name, const std::u16string& value) {
        return std::string(name) + " vt=8 value=" + ToUtf8(value) + " flags=0x0 type=0";
    }
    static std::string Bool(const char* name, int value) {
        return std::string(name) + " vt=11 value=" + std::to_string(value) + " flags=0x0 type=0";
    }
};

const std::u16string kPath = kInstall + u"tarv.exe";
std::u16string ClassOf(uint32_t type) {
    return type == kWscAntiVirus ? u"AntiVirusProduct" : type == kWscFirewall ? u"FirewallProduct" : u"AntiSpywareProduct";
}

const std::u16string kUpdatePath = kInstall + u"update.exe";

TEST_F(WmiRoad, PropertiesWrittenForEachTypeAndSystem) {
    struct Row {
        const char* name;
        const WindowsRow& windows;
        uint32_t type;
        bool full;
        std::vector<std::string> (*expected)(const std::u16string& guid);
    };
    const Row rows[] = {
        {"XP firewall with a path", kXp, kWscFirewall, true,
         [](const std::u16string& g) {
             return std::vector<std::string>{Text("instanceGuid", g), Text("companyName", u"Vorna Security"),
                                             Text("versionNumber", u"12.0.1"), Text("displayName", u"Tarv Antivirus"),
                                             Bool("enabled", 1), Text("pathToSignedProductExe", kPath),
                                             Bool("productWantsWscNotifications", 1)};
         }},
        {"Vista firewall with a path", kVistaRtm, kWscFirewall, true,
         [](const std::u16string& g) {
             return std::vector<std::string>{Text("instanceGuid", g), Text("companyName", u"Vorna Security"),
                                             Text("versionNumber", u"12.0.1"), Text("displayName", u"Tarv Antivirus"),
                                             Bool("enabled", 1), Text("pathToEnableUI", kPath),
                                             Text("enableUIParameters", u"/enable")};
         }},
        {"XP x64 anti-virus", kXp64, kWscAntiVirus, true,
         [](const std::u16string& g) {
             return std::vector<std::string>{Text("instanceGuid", g), Text("companyName", u"Vorna Security"),
                                             Text("versionNumber", u"12.0.1"), Text("displayName", u"Tarv Antivirus"),
                                             Bool("productUptoDate", 1), Bool("onAccessScanningEnabled", 1),
                                             Text("pathToEnableOnAccessUI", kPath), Text("pathToUpdateUI", kUpdatePath),
                                             Bool("productWantsWscNotifications", 1)};
         }},
        {"Vista anti-spyware", kVistaRtm, kWscAntiSpyware, true,
         [](const std::u16string& g) {
             return std::vector<std::string>{Text("instanceGuid", g), Text("companyName", u"Vorna Security"),
                                             Text("versionNumber", u"12.0.1"), Text("displayName", u"Tarv Antivirus"),
                                             Bool("productUptoDate", 1), Bool("productEnabled", 1),
                                             Text("pathToUpdateUI", kUpdatePath), Text("updateUIParameters", u"/now"),
                                             Text("pathToEnableOnAccessUI", kPath),
                                             Text("enableOnAccessUIParameters", u"/enable")};
         }},
        {"XP anti-virus without optional texts", kXp, kWscAntiVirus, false,
         [](const std::u16string& g) {
             return std::vector<std::string>{Text("instanceGuid", g), Text("displayName", u"Tarv Antivirus"),
                                             Bool("productUptoDate", 1), Bool("onAccessScanningEnabled", 1),
                                             Bool("productWantsWscNotifications", 1)};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Start(row.windows);
        Item item(row.type);
        if (row.full) item.Full();
        item.record().wantsNotifications = 1;
        EXPECT_EQ(Register(m, item), kWscDone);
        const std::vector<std::string> expected = row.expected(item.GuidText());
        EXPECT_EQ(Puts(), expected);
        EXPECT_EQ(Logged("IWbemServices::GetObject " + ToUtf8(ClassOf(row.type)) + " flags=0x0"), 1u);
        EXPECT_EQ(Logged("IWbemServices::PutInstance " + ToUtf8(ClassOf(row.type)) + " flags=0x2"), 1u);
        // Stored as written; what was not written is NULL.
        const auto stored = sim::WmiInstances(kNs1, ClassOf(row.type));
        ASSERT_EQ(stored.size(), 1u);
        size_t set = 0;
        for (const auto& [name, value] : stored[0]) set += value.vt != plat::kVtNull;
        EXPECT_EQ(set, expected.size());
        EXPECT_EQ(stored[0].at(u"instanceGuid"), sim::WmiText(item.GuidText()));
        m->Uninitialize();
    }
}

TEST_F(WmiRoad, TheGuidTextIsTheRegistryForm) {
    ITarvWSCManager* m = Start(kXp);
    Item av(kWscAntiVirus);
    EXPECT_EQ(Register(m, av), kWscDone);
    EXPECT_EQ(Logged("IWbemServices::ExecQuery SELECT * FROM AntiVirusProduct WHERE instanceGuid = "
                     "'{1A2B3C4D-5E6F-7A8B-9CAD-BECFD0E1F201}' language=WQL flags=0x220"),
              1u);
    EXPECT_EQ(Logged("IEnumWbemClassObject::Next timeout=-1 count=1"), 1u);
    m->Uninitialize();
}

// A nonzero field is on, whatever its low 16 bits say.
TEST_F(WmiRoad, BooleansAreOneForAnyNonzeroField) {
    ITarvWSCManager* m = Start(kXp);
    Item av(kWscAntiVirus);
    av.record().enabled = 0x10000;
    av.record().upToDate = 0;
    av.record().wantsNotifications = -1;
    EXPECT_EQ(Register(m, av), kWscDone);
    const auto stored = sim::WmiInstances(kNs1, u"AntiVirusProduct");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at(u"onAccessScanningEnabled"), sim::WmiBool(1));
    EXPECT_EQ(stored[0].at(u"productUptoDate"), sim::WmiBool(0));
    EXPECT_EQ(stored[0].at(u"productWantsWscNotifications"), sim::WmiBool(1));
    m->Uninitialize();
}

TEST_F(WmiRoad, ATextThatCannotBeAllocatedIsWrittenAsNull) {
    ITarvWSCManager* m = Start(kXp);
    Item av(kWscAntiVirus);
    av.Full();
    // The query's two texts, the class name, the GUID, then the company name.
    sim::FailNthCall("SysAllocStringLen", 5, 0);
    EXPECT_EQ(Register(m, av), kWscDone);
    const std::vector<std::string> puts = Puts();
    ASSERT_GE(puts.size(), 2u);
    EXPECT_EQ(puts[1], "companyName vt=1 flags=0x0 type=0");
    EXPECT_EQ(sim::WmiInstances(kNs1, u"AntiVirusProduct")[0].at(u"companyName").vt, plat::kVtNull);
    EXPECT_EQ(sim::WmiInstances(kNs1, u"AntiVirusProduct")[0].at(u"versionNumber"), sim::WmiText(u"12.0.1"));
    m->Uninitialize();
}

TEST_F(WmiRoad, ARegisteredEntryIsNotWrittenAgainAndAMissingOneNotUpdated) {
    ITarvWSCManager* m = Start(kXp);
    Item av(kWscAntiVirus);
    EXPECT_EQ(Update(m, av), kWscNotFound);
    EXPECT_EQ(Register(m, av), kWscDone);
    const auto before = sim::WmiInstances(kNs1, u"AntiVirusProduct");
    const size_t puts = Logged("IWbemServices::PutInstance");
    av.record().enabled = 0;
    EXPECT_EQ(Register(m, av), kWscAlreadyExists);
    EXPECT_EQ(Logged("IWbemServices::PutInstance"), puts);
    EXPECT_EQ(sim::WmiInstances(kNs1, u"AntiVirusProduct"), before);
    EXPECT_EQ(Update(m, av), kWscDone);
    EXPECT_EQ(Logged("IWbemServices::PutInstance AntiVirusProduct flags=0x1"), 1u);
    EXPECT_EQ(sim::WmiInstances(kNs1, u"AntiVirusProduct")[0].at(u"onAccessScanningEnabled"), sim::WmiBool(0));
    m->Uninitialize();
}

// The repository replaces an instance whole on PutInstance: an update writes
// onto the stored instance, so the paths the registration wrote stay.
TEST_F(WmiRoad, AnUpdateKeepsWhatItDoesNotWrite) {
    for (const WindowsRow& row : {kXp, kVistaRtm}) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Start(row);
        Item full(kWscAntiVirus);
        full.Full();
        ASSERT_EQ(Register(m, full), kWscDone);
        const auto registered = sim::WmiInstances(kNs1, u"AntiVirusProduct")[0];
        Item state(kWscAntiVirus);  // the same GUID, the state alone
        state.record().enabled = 0;
        state.record().upToDate = 0;
        EXPECT_EQ(Update(m, state), kWscDone);
        const auto updated = sim::WmiInstances(kNs1, u"AntiVirusProduct");
        ASSERT_EQ(updated.size(), 1u);
        for (const char16_t* kept : {u"companyName", u"versionNumber", u"pathToEnableOnAccessUI", u"pathToUpdateUI"})
            EXPECT_EQ(updated[0].at(kept), registered.at(kept)) << ToUtf8(kept);
        EXPECT_EQ(updated[0].at(u"onAccessScanningEnabled"), sim::WmiBool(0));
        EXPECT_EQ(updated[0].at(u"productUptoDate"), sim::WmiBool(0));
        EXPECT_EQ(Logged("IWbemServices::GetObject"), 1u) << "only the registration spawns an instance";
        m->Uninitialize();
    }
}

TEST_F(WmiRoad, EveryFailingStepAnswersFour) {
    struct Row {
        const char* name;
        const char* failure;
        plat::HResult code;
    };
    for (const Row& row : {Row{"class", "IWbemServices::GetObject", plat::kWbemENotFound},
                           Row{"instance", "IWbemClassObject::SpawnInstance", plat::kWbemEFailed},
                           Row{"store", "IWbemServices::PutInstance", plat::kEAccessDenied},
                           Row{"class name", "SysAllocStringLen", 0}}) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Start(kXp);
        Item av(kWscAntiVirus);
        if (std::string(row.failure) == "SysAllocStringLen") sim::FailNthCall(row.failure, 3, 0);
        else sim::FailCall(row.failure, row.code, 1);
        EXPECT_EQ(Register(m, av), kWscRejected);
        EXPECT_TRUE(sim::WmiInstances(kNs1, u"AntiVirusProduct").empty());
        EXPECT_EQ(sim::LiveComObjects(), 1) << "only the services are left";
        m->Uninitialize();
    }
    EXPECT_FALSE(sim::TraceMessages().empty());
}

TEST_F(WmiRoad, WithoutAConnectionNothingIsWritten) {
    while (opened_ > 0) Close();
    sim::Reset();
    sim::SetOsVersion(kXp.version);  // no namespace: Initialize fails
    ITarvWSCManager* m = Initialized(kWscConnectionFailed);
    Item av(kWscAntiVirus);
    WscProductItem* items[] = {av.get()};
    EXPECT_EQ(m->RegisterProducts(1, items), kWscRejected);
    EXPECT_EQ(m->UpdateProducts(1, items), kWscRejected);
    EXPECT_EQ(m->UnregisterProducts(1, items, nullptr), kWscRemovalFailed);
    EXPECT_EQ(m->QueryRegistered(1, items), 0);
    EXPECT_EQ(Logged("IWbem"), 1u) << "the connection attempt only";
}

TEST_F(WmiRoad, DeleteNamesTheInstanceByItsPath) {
    ITarvWSCManager* m = Start(kVistaRtm);
    Item fw(kWscFirewall), as(kWscAntiSpyware);
    WscProductItem* items[] = {fw.get(), as.get()};
    ASSERT_EQ(m->RegisterProducts(2, items), kWscDone);
    EXPECT_EQ(m->UnregisterProducts(2, items, nullptr), kWscDone);
    EXPECT_EQ(Logged("IWbemServices::DeleteInstance FirewallProduct.instanceGuid=\"" + ToUtf8(fw.GuidText()) +
                     "\" flags=0x0"),
              1u);
    EXPECT_EQ(Logged("IWbemServices::DeleteInstance AntiSpywareProduct.instanceGuid=\"" + ToUtf8(as.GuidText()) +
                     "\""),
              1u);
    EXPECT_TRUE(sim::WmiInstances(kNs1, u"FirewallProduct").empty());
    EXPECT_TRUE(sim::WmiInstances(kNs1, u"AntiSpywareProduct").empty());
    ASSERT_EQ(m->RegisterProducts(1, items), kWscDone);
    sim::FailCall("IWbemServices::DeleteInstance", plat::kEAccessDenied, 1);
    EXPECT_EQ(m->UnregisterProducts(1, items, nullptr), kWscRemovalFailed);
    EXPECT_EQ(sim::WmiInstances(kNs1, u"FirewallProduct").size(), 1u);
    m->Uninitialize();
}

// Vista without a service pack: Security Center's monitoring of the product
// is turned off where the key exists; it is never made.
TEST_F(WmiRoad, VistaWritesTheMonitoringValueIntoAnExistingKeyOnly) {
    ITarvWSCManager* m = Start(kVistaRtm);
    sim::SetRegValue(false, kMonitoringAv, u"Other", plat::kRegDword, {1, 0, 0, 0});
    sim::SetRegValue(false, kMonitoringFw, u"Other", plat::kRegDword, {1, 0, 0, 0});
    Item av(kWscAntiVirus), fw(kWscFirewall), as(kWscAntiSpyware);
    av.record().wantsNotifications = 0;
    fw.record().wantsNotifications = 7;
    WscProductItem* items[] = {av.get(), fw.get()};
    EXPECT_EQ(m->RegisterProducts(2, items), kWscDone);
    EXPECT_EQ(sim::GetRegValue(false, kMonitoringAv, u"DisableMonitoring")->data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(sim::GetRegValue(false, kMonitoringFw, u"DisableMonitoring")->data, (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(sim::GetRegValue(false, kMonitoringFw, u"DisableMonitoring")->type, plat::kRegDword);
    EXPECT_EQ(Logged("RegOpenKeyExW " + ToUtf8(kMonitoringAv) + " access=0x20006"), 1u);
    // Anti-spyware shares the firewall's key.
    as.record().wantsNotifications = 1;
    WscProductItem* spy[] = {as.get()};
    EXPECT_EQ(m->RegisterProducts(1, spy), kWscDone);
    EXPECT_EQ(sim::GetRegValue(false, kMonitoringFw, u"DisableMonitoring")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
    m->Uninitialize();

    // Without the keys registration still succeeds, and no key is made.
    m = Start(kVistaRtm);
    EXPECT_EQ(m->RegisterProducts(2, items), kWscDone);
    EXPECT_FALSE(sim::RegKeyExists(false, kMonitoringAv));
    EXPECT_FALSE(sim::RegKeyExists(false, kMonitoringFw));
    EXPECT_EQ(Logged("RegCreateKeyExW"), 0u);
    m->Uninitialize();

    // XP has no such value.
    m = Start(kXp);
    sim::SetRegValue(false, kMonitoringAv, u"Other", plat::kRegDword, {1, 0, 0, 0});
    EXPECT_EQ(m->RegisterProducts(1, items), kWscDone);
    EXPECT_FALSE(sim::GetRegValue(false, kMonitoringAv, u"DisableMonitoring"));
    m->Uninitialize();
}

TEST_F(WmiRoad, TheToolRoadQueriesByTheReportingProgram) {
    struct Row {
        const WindowsRow& windows;
        const char* pattern;
    };
    for (const Row& row : {Row{kVistaSp1, "%DOQ2WSC.EXE%"}, Row{kSeven, "%DOQ3WSC.EXE%"}, Row{kEight, "%QORWSC.EXE%"},
                           Row{kTen, "%QORWSC.EXE%"}}) {
        SCOPED_TRACE(row.windows.name);
        ITarvWSCManager* m = Start(row.windows);
        Item av(kWscAntiVirus), fw(kWscFirewall), as(kWscAntiSpyware);
        WscProductItem* items[] = {av.get(), fw.get(), as.get()};
        EXPECT_EQ(m->QueryRegistered(3, items), 0);
        for (const char* cls : {"AntiVirusProduct", "FirewallProduct", "AntiSpywareProduct"})
            EXPECT_EQ(Logged(std::string("IWbemServices::ExecQuery SELECT * FROM ") + cls +
                             " WHERE pathToSignedReportingExe LIKE '" + row.pattern + "' language=WQL flags=0x220"),
                      1u)
                << cls;
        m->Uninitialize();
    }
}

}  // namespace
}  // namespace wsctest
