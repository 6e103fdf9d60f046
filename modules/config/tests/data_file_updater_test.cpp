// The data-file updater: names, versions and dates; its three views; a data
// file applied profile by profile, every way it fails leaving the installed
// file as it was; a signed executable started from a checked private copy
// that no user can change between the check and the start.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tarv/framework/list.h>

#include <tarv/standins/slot_call.h>

#include "data_file_updater.h"
#include "fake_host.h"
#include "global_settings.h"
#include "runtime_libraries.h"
#include "serializable_list_int.h"

#ifndef _WIN32
#include <tarv/platform/filesystem.h>
#include <tarv/platform/registry.h>
#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/folders.h>
#include <tarv/sim/module.h>
#include <tarv/sim/process.h>
#include <tarv/sim/registry.h>
#include <tarv/standins/birqdsex_control.h>

#include "overlap_probe.h"
#include "trace_records.h"
#endif

namespace ctrlcfg {
namespace {

using testing::FakeHost;
using testing::FakeStore;

// ---- names, versions and dates -----------------------------------------------------

TEST(DataFileNames, VersionText) {
    struct Case {
        std::u16string text;
        std::vector<uint32_t> expected;  // from {9, 9, 9, 9}
    };
    const Case cases[] = {
        {u"0102030405", {1, 2, 3, 405}},
        {u"04F09000", {4, 0, 90, 0}},  // lenient: "F0" is 0
        {u"01", {1, 0, 9, 9}},          // the second part starts at the end: 0
        {u"012", {1, 2, 9, 9}},
        {u"", {9, 9, 9, 9}},
        {u"99999999999999", {99, 99, 99, 9999}},
        {u" 1-2+3 999999", {1, 0xFFFFFFFEu, 3, 999}},  // _wtoi of each part
        {u"0102030405xyz", {1, 2, 3, 405}},
    };
    for (const Case& c : cases) {
        uint32_t v[4] = {9, 9, 9, 9};
        ParseVersionText(c.text, v);
        EXPECT_EQ(std::vector<uint32_t>(v, v + 4), c.expected) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(DataFileNames, DateText) {
    struct Case {
        std::u16string text;
        bool parsed;
        int64_t time;
    };
    const Case cases[] = {
        {u"20230610083000", true, 1686385800},
        {u"19700101000000", true, 0},
        {u"30001231235959", true, 32535215999},
        {u"30010101000000", true, -1},
        {u"19691231235959", true, -1},
        {u"20231301000000", true, 1704067200},     // month 13: January of the next year
        {u"20230300000000", true, 1677542400},     // day 0: the last of February
        {u"2023061008300", true, 1686385800},      // 13 units: the seconds of one unit
        {u"202306100830", false, 0},               // 12 units: unchanged
        {u"04F09000", false, 0},
        {u"", false, 0},
    };
    for (const Case& c : cases) {
        int64_t t = 77;
        EXPECT_EQ(ParseDateText(c.text, &t), c.parsed) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(t, c.parsed ? c.time : 77) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(DataFileNames, TextsFromTheDeliveredName) {
    struct Case {
        std::u16string path;
        bool taken;
        std::u16string version, date;
    };
    const Case cases[] = {
        {u"C:\\Updates\\04F09000_0102030405_20230610_083000.dat", true, u"0102030405", u"20230610083000"},
        {u"04F09000.dat", true, u"04F09000", u"04F09000"},
        {u"D:/x/04F09000_0102030405_2023.dat", true, u"0102030405", u"2023"},  // no separator to take out
        {u"C:\\u\\04F09000_01_20230610-083000X.dat", true, u"01_2023061", u"20230610083000"},
        {u"C:\\u\\" + std::u16string(44, u'n') + u".dat", false, u"", u""},
        {u"C:\\u\\" + std::u16string(43, u'n') + u".dat", true, std::u16string(10, u'n'), std::u16string(14, u'n')},
        {u"C:\\u\\04F09000_01_02.data", false, u"", u""},
        {u"C:\\u.d\\_1_2", true, u"1_2", u"2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        std::u16string version = u"v", date = u"d";
        EXPECT_EQ(TextsFromDeliveredName(c.path, &version, &date), c.taken);
        if (c.taken) {
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(date, c.date);
        }
    }
}

// ---- the object ----------------------------------------------------------------

class Updater : public ::testing::Test {
public:
    void SetUp() override {
        RegisterModuleTypes();
        owned = std::make_unique<FakeHost>();
        host = owned.get();
        global = CXAVOModCtrlCfgGlobal::Create(&host->globalStore, &host->transport);
    }
    void TearDown() override {
        if (updater != nullptr) {
            EXPECT_EQ(updater->Release(), 0);
        }
        updater = nullptr;
        EXPECT_EQ(global->Release(), 0);
        EXPECT_EQ(host->globalStore.refs, 1);
        EXPECT_EQ(host->dataFileStore.refs, 1) << "the data file's store is given back";
        EXPECT_EQ(host->transport.refs, 1);
        EXPECT_EQ(host->registry.refs, 1);
        EXPECT_EQ(host->service.refs, 1);
        EXPECT_EQ(host->transport.liveResults, 0);
        EXPECT_EQ(host->globalStore.usedAfterRelease, 0);
        EXPECT_EQ(host->dataFileStore.usedAfterRelease, 0);
        host->globalStore.Clear();
        host->dataFileStore.Clear();
    }
    CCfgFile* Make() {
        updater = CCfgFile::Create(host, global, &host->globalStore);
        return updater;
    }
    TarvResult Apply(const std::u16string& path, uint32_t* out = nullptr) {
        uint32_t scratch = 5;
        return updater->ApplyUpdate(SUBSCRIPTION_CONFIG_DATA_FILE, path.c_str(), out ? out : &scratch);
    }
    std::vector<uint32_t> Version() {
        uint32_t v[4];
        updater->GetFileVersion(v);
        return {v, v + 4};
    }

    std::unique_ptr<FakeHost> owned;
    FakeHost* host = nullptr;  // a fresh one for each case
    CXAVOModCtrlCfgGlobal* global = nullptr;
    CCfgFile* updater = nullptr;
};

TEST_F(Updater, ThreeViewsOneCount) {
    host->globalStore.PutValue(0, item::kDataFileVersion, std::u16string(u"0102030405"));
    host->globalStore.PutValue(0, item::kDataFileDate, std::u16string(u"20230610083000"));
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(Version(), (std::vector<uint32_t>{1, 2, 3, 405})) << "read from the store at creation";
    EXPECT_EQ(updater->GetFileTime(), 1686385800);
    EXPECT_EQ(updater->GetSubscriptionId(), 0x1000000fu);
    EXPECT_EQ(std::u16string(updater->GetFileName()), u"04F09000.dat");
    EXPECT_EQ(updater->QueryFlag7(), 1u);
    EXPECT_EQ(updater->QueryFlag8(), 1u);
    IUpdateable* updatable = updater;
    EXPECT_EQ(updatable->GetId(), 0x4009000u);
    EXPECT_EQ(updatable->Reserved5(3), TARV_E_FAIL);
    for (auto [component, kind, answer] : {std::tuple{0x4009000u, 1u, 0}, {0x4009000u, 2u, TARV_E_FAIL},
                                           {0x4009800u, 1u, TARV_E_FAIL}, {0u, 0u, TARV_E_FAIL}}) {
        EXPECT_EQ(updatable->Accepts(component, kind), answer) << std::hex << component << " " << kind;
    }

    EXPECT_EQ(updatable->GetSubscriptions(nullptr), TARV_E_FAIL);
    ITarvInterface* sub = nullptr;
    {
        Tarv::List<ITarvInterface*> list;
        EXPECT_EQ(updatable->GetSubscriptions(&list), 0);
        auto* it = list.Begin();
        ASSERT_NE(it, nullptr);
        ASSERT_FALSE(it->IsEnd());
        sub = *it->Get();
        EXPECT_EQ(sub, static_cast<ITarvInterface*>(static_cast<IUpdateFileSubscription*>(updater)));
        it->Release();
        EXPECT_EQ(list.GetCount(), 1u);
    }
    EXPECT_EQ(sub->Release(), 1) << "the caller's own reference, beside the list's";
    for (const TarvIid& iid : {IUpdateFileSubscription::kIid, IUpdateMaster::kIid, IUpdateable::kIid}) {
        void* view = nullptr;
        ASSERT_EQ(static_cast<IUpdateFileSubscription*>(updater)->QueryInterface(iid, &view), 0);
        EXPECT_EQ(static_cast<ITarvInterface*>(view)->Release(), 1);
    }
    void* none = nullptr;
    EXPECT_EQ(updatable->QueryInterface(IConfigurable::kIid, &none), TARV_E_NOINTERFACE);
    EXPECT_EQ(updatable->QueryInterface(IUpdateMaster::kIid, nullptr), TARV_E_INVALIDARG);

    uint32_t out = 5;
    EXPECT_EQ(updater->ApplyUpdate(0x10000010u, u"x.dat", &out), TARV_E_INVALIDARG);
    EXPECT_EQ(updater->ApplyUpdate(SUBSCRIPTION_CONFIG_DATA_FILE, nullptr, &out), TARV_E_INVALIDARG);
    EXPECT_EQ(updater->ApplyUpdate(SUBSCRIPTION_CONFIG_DATA_FILE, u"x.dat", nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(out, 5u) << "untouched";
    uint32_t v[4];
    int64_t t = 0;
    EXPECT_EQ(updater->GetVersion(0x10000010u, v, &t), TARV_E_FAIL);
    host->globalStore.PutValue(0, item::kDataFileVersion, std::u16string(u"0901"));
    host->globalStore.PutValue(0, item::kDataFileDate, std::u16string(u"19700101000100"));
    EXPECT_EQ(updater->GetVersion(SUBSCRIPTION_CONFIG_DATA_FILE, v, &t), 0);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), (std::vector<uint32_t>{9, 1, 0, 405}))
        << "read again; the third part starts at the end: 0";
    EXPECT_EQ(t, 60);
}

// Slot 9 of the file subscription, the view the update system holds first,
// is the deleting destructor of the whole updater: it gives back everything
// it holds (the fixture counts it back).
TEST_F(Updater, SlotNineOfTheFileSubscriptionDeletesTheUpdater) {
    ASSERT_NE(Make(), nullptr);
    const int32_t held = host->globalStore.refs;
    void* subscription = static_cast<IUpdateFileSubscription*>(updater);
    tarv_test::Slot<void*, uint32_t>(subscription, 9, 1u);
    updater = nullptr;
    EXPECT_EQ(host->globalStore.refs, held - 1) << "the updater's reference given back";
    EXPECT_EQ(host->dataFileStore.refs, 1);
}

TEST_F(Updater, WithoutTheHostsServices) {
    host->refuseService = true;
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(Version(), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(CCfgFile::Create(host, nullptr, &host->globalStore), nullptr);
    EXPECT_EQ(CCfgFile::Create(host, global, nullptr), nullptr);
    CCfgFile* hostless = CCfgFile::Create(nullptr, global, &host->globalStore);
    ASSERT_NE(hostless, nullptr);
    EXPECT_EQ(hostless->Release(), 0);
}

#ifndef _WIN32

constexpr char16_t kProgramFolder[] = u"C:\\Program Files\\Tarv\\";
constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Vorna\\Tarv";
constexpr char16_t kInstalled[] = u"C:\\ProgramData\\Vorna\\Tarv\\CfgData\\04F09000.dat";
constexpr char16_t kDelivered[] = u"C:\\Updates\\04F09000_0102030405_20230610_083000.dat";

// What the host's data-file store finds in the installed file: the files a
// test delivers are named by their bytes.
struct Contents {
    std::vector<std::tuple<int32_t, uint32_t, uint32_t>> values;  // profile, id, value
};

class DataFileUpdate : public Updater {
public:
    void SetUp() override {
        sim::Reset();
        BIRQDSEX_Test_Reset();
        sim::SetModuleFileName(std::u16string(kProgramFolder) + u"xavohost.exe");
        sim::SetRegString(true, u"SOFTWARE\\Vorna Software\\Setup", u"InitialCompanyName", u"Vorna");
        sim::SetRegString(true, u"SOFTWARE\\Vorna Software\\Setup", u"InitialProductName", u"Tarv");
        sim::AddDirectory(std::u16string(kDataFolder) + u"\\CfgData");
        files["installed"] = {{{0, 0x4009101u, 1}}};
        files["new"] = {{{0, 0x4009101u, 2}, {0, 0x4009102u, 3}, {11, 0x4009101u, 4}}};
        sim::SetFile(kInstalled, "installed");
        sim::SetFile(kDelivered, "new");
        Updater::SetUp();
        host->dataFileStore.onReload = [this](FakeStore& s) -> TarvResult {
            s.Clear();
            auto bytes = sim::FileBytes(kInstalled);
            if (!bytes) return TARV_E_NOTSET;
            auto it = files.find(*bytes);
            if (it == files.end()) return TARV_E_BADDATA;  // a file the host cannot read
            for (auto [profile, id, value] : it->second.values) s.PutValue(profile, id, value);
            return 0;
        };
        host->globalStore.PutValue(0, 0x4009101u, uint32_t(1));  // the store knows this id
    }
    void TearDown() override {
        Updater::TearDown();
        EXPECT_EQ(SignExtractorLibrary().UseCount(), 0);
        EXPECT_EQ(sim::LoadedModules(), 0);
        EXPECT_EQ(BIRQDSEX_Test_Open(), 0) << "every InitLibrary was released";
    }
    void WithExtractor() {
        sim::RegisterModuleFile(std::u16string(kProgramFolder) + u"BIRQDSEX.dll", TARV_BIRQDSEX_FILE);
    }
    std::u16string ExtractorCalls() {
        std::u16string log(BIRQDSEX_Test_Calls(nullptr, 0), u'\0');
        BIRQDSEX_Test_Calls(log.data(), static_cast<uint32_t>(log.size()));
        log.pop_back();
        return log;
    }
    bool StoreSet(int32_t profile, uint32_t id) {
        return host->globalStore.Called("SetValue 0 " + std::to_string(profile) + " " + FakeStore::Hex(id));
    }
    bool VersionTaken() { return host->globalStore.Called("SetValue -42 0 4009002"); }

    std::map<std::string, Contents> files;
};

TEST_F(DataFileUpdate, ADataFileIsInstalledLoadedAndItsVersionTaken) {
    WithExtractor();  // it calls the file no signed executable
    ASSERT_NE(Make(), nullptr);
    host->log.clear();
    host->transport.calls.clear();
    host->globalStore.calls.clear();
    uint32_t out = 5;
    EXPECT_EQ(Apply(kDelivered, &out), 0);
    const std::vector<std::string> calls = host->globalStore.calls;
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(sim::FileBytes(kInstalled), "new");
    EXPECT_FALSE(sim::FileBytes(std::u16string(kInstalled) + u".previous")) << "the installed one kept aside, then dropped";
    EXPECT_EQ(host->transport.calls,
              (std::vector<std::string>{"Begin 0", "Query 0 401d001", "Write 1 0 4009101", "Write 1 0 4009102",
                                        "Commit 1", "Begin 11", "Query 0 401d001", "Write 2 11 4009101",
                                        "Commit 2"}));
    EXPECT_TRUE(StoreSet(0, 0x4009101u));
    EXPECT_TRUE(StoreSet(0, 0x4009102u));
    EXPECT_TRUE(StoreSet(11, 0x4009101u));
    const std::vector<std::string> announced = [&] {
        std::vector<std::string> a;
        for (auto& l : host->log)
            if (l.rfind("AddItem", 0) == 0) a.push_back(l);
        return a;
    }();
    EXPECT_EQ(announced, (std::vector<std::string>{"AddItem 4009000 4009102"})) << "only the id new to the store";
    EXPECT_EQ(Version(), (std::vector<uint32_t>{1, 2, 3, 405}));
    EXPECT_EQ(updater->GetFileTime(), 1686385800);
    TarvLocalValue<std::u16string> text;
    EXPECT_EQ(host->globalStore.GetValue(0, item::kDataFileVersion, &text), 0);
    EXPECT_EQ(text.Value(), u"0102030405");
    EXPECT_EQ(host->globalStore.GetValue(0, item::kDataFileDate, &text), 0);
    EXPECT_EQ(text.Value(), u"20230610083000");
    auto begin = std::find(calls.begin(), calls.end(), "BeginUpdate -42");
    ASSERT_NE(begin, calls.end());
    EXPECT_EQ(std::vector<std::string>(begin, calls.end()),
              (std::vector<std::string>{"BeginUpdate -42", "SetValue -42 0 4009001", "SetValue -42 0 4009002",
                                        "EndUpdate -42", "Commit"}));
    EXPECT_EQ(std::count(calls.begin(), begin, "Commit"), 2) << "the store committed after each profile";
    EXPECT_EQ(ExtractorCalls(), u"InitLibrary 1\nGetSignExtractor\nCheck " + std::u16string(kDelivered) +
                                    u"\nReleaseLibrary\n");
}

TEST_F(DataFileUpdate, EveryRefusalLeavesTheInstalledFileAsItWas) {
    struct Case {
        const char* what;
        std::function<void(DataFileUpdate*)> arrange;
    };
    const Case cases[] = {
        {"no data folder", [](DataFileUpdate*) { sim::SetKnownFolder(0x23, u""); }},
        {"company only", [](DataFileUpdate*) {
             sim::SetRegValue(true, u"SOFTWARE\\Vorna Software\\Setup", u"InitialProductName", 4, {1, 0, 0, 0});
         }},
        {"the copy fails", [](DataFileUpdate*) { sim::FailCall("CopyFileW C:\\Updates\\04F09000_0102030405_20230610_083000.dat", 112); }},
        {"the installed file cannot be kept aside", [](DataFileUpdate*) {
             sim::FailCall("CopyFileW C:\\ProgramData\\Vorna\\Tarv\\CfgData\\04F09000.dat", 5);
         }},
        {"the host cannot read it", [](DataFileUpdate* t) { t->files.erase("new"); }},
        {"no profiles", [](DataFileUpdate* t) { t->files["new"] = {}; }},
        {"profiles not listed", [](DataFileUpdate* t) { t->host->dataFileStore.profilesResult = TARV_E_FAIL; }},
        {"no services", [](DataFileUpdate* t) { t->host->refuseService = true; }},
        {"no data-file store", [](DataFileUpdate* t) { t->host->service.refuseStoreOf = 0x4f09000u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_NE(Make(), nullptr);
        c.arrange(this);
        host->transport.calls.clear();
        host->globalStore.calls.clear();
        EXPECT_EQ(Apply(kDelivered), TARV_E_FAIL);
        EXPECT_EQ(sim::FileBytes(kInstalled), "installed") << "byte for byte";
        EXPECT_FALSE(sim::FileBytes(std::u16string(kInstalled) + u".previous"));
        EXPECT_FALSE(VersionTaken());
        EXPECT_FALSE(host->transport.calls.size() > 0 && host->transport.calls[0].rfind("Write", 0) == 0);
        EXPECT_EQ(Version(), (std::vector<uint32_t>{0, 0, 0, 0}));
        if (!host->refuseService && host->service.refuseStoreOf == 0) {
            EXPECT_EQ(host->dataFileStore.values.size(), 1u) << "the store reads the installed file again";
        }
    }
}

TEST_F(DataFileUpdate, WithoutAnInstalledFileARefusedOneIsNotLeftBehind) {
    sim::RemoveFile(kInstalled);
    files.erase("new");
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(Apply(kDelivered), TARV_E_FAIL);
    EXPECT_FALSE(sim::FileBytes(kInstalled));
    sim::RemoveFile(kInstalled);
    sim::SetFile(kDelivered, "installed");
    EXPECT_EQ(Apply(kDelivered), 0) << "and a good one goes in";
    EXPECT_EQ(sim::FileBytes(kInstalled), "installed");
}

TEST_F(DataFileUpdate, AFailedProfileIsAnsweredAndTheOthersStillLoad) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        TarvResult expected;
        std::vector<std::string> transport;
    };
    const Case cases[] = {
        {"the store refuses an id", [](FakeHost& h) { h.globalStore.failSet[0x4009101u] = TARV_E_READONLY; },
         TARV_E_READONLY,
         {"Begin 0", "Query 0 401d001", "Commit 1", "Begin 11", "Query 0 401d001", "Commit 2"}},
        {"a write fails", [](FakeHost& h) { h.transport.failWrite[0x4009101u] = TARV_E_REJECTED; },
         TARV_E_REJECTED,
         {"Begin 0", "Query 0 401d001", "Write 1 0 4009101", "Commit 1", "Begin 11", "Query 0 401d001",
          "Write 2 11 4009101", "Commit 2"}},
        {"a transaction is refused", [](FakeHost& h) { h.transport.beginFailures[0] = TARV_E_FAIL; }, TARV_E_FAIL,
         {"Begin 0", "Begin 11", "Query 0 401d001", "Write 2 11 4009101", "Commit 2"}},
        {"an unreadable value is left out", [](FakeHost& h) { h.dataFileStore.failRead[0x4009101u] = TARV_E_BADDATA; },
         0, {"Begin 0", "Query 0 401d001", "Write 1 0 4009102", "Commit 1", "Begin 11", "Query 0 401d001", "Commit 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_NE(Make(), nullptr);
        c.arrange(*host);
        host->transport.calls.clear();
        host->transport.lastHandle = 0;
        EXPECT_EQ(Apply(kDelivered), c.expected);
        EXPECT_EQ(host->transport.calls, c.transport);
        EXPECT_EQ(VersionTaken(), c.expected == 0) << "version and date only after a whole load";
        EXPECT_EQ(sim::FileBytes(kInstalled), "new") << "what was applied of it stays installed";
    }
}

TEST_F(DataFileUpdate, IdsTheHostPublishesAreNeitherStoredNorWritten) {
    auto* hostIds = new CSerializableListInt();
    hostIds->Elements() = {0x4009102u};
    host->transport.answers[kHostItemIds].results = {{0, hostIds}};
    ASSERT_NE(Make(), nullptr);
    host->globalStore.calls.clear();
    EXPECT_EQ(Apply(kDelivered), 0);
    EXPECT_FALSE(StoreSet(0, 0x4009102u));
    EXPECT_TRUE(StoreSet(0, 0x4009101u));
    EXPECT_EQ(std::count(host->transport.calls.begin(), host->transport.calls.end(), "Write 1 0 4009102"), 0);
    hostIds->Release();
}

TEST_F(DataFileUpdate, AStoreWithoutIdsHasEveryIdAnnounced) {
    host->globalStore.Clear();
    ASSERT_NE(Make(), nullptr);
    host->log.clear();
    EXPECT_EQ(Apply(kDelivered), 0);
    EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "AddItem 4009000 4009101"), 1);
    EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "AddItem 4009000 4009102"), 1);
    host->globalStore.Clear();
    host->globalStore.itemIdsResult = TARV_E_FAIL;
    host->globalStore.PutValue(0, 0x4009101u, uint32_t(1));
    host->log.clear();
    EXPECT_EQ(Apply(kDelivered), 0);
    EXPECT_EQ(std::count_if(host->log.begin(), host->log.end(),
                            [](const std::string& l) { return l.rfind("AddItem", 0) == 0; }),
              0)
        << "a store that cannot list its ids: none announced";
}

TEST_F(DataFileUpdate, ExtractorVariantsAreDataFiles) {
    struct Case {
        const char* what;
        bool registered;
        std::function<void()> arrange;
        std::u16string calls;
    };
    const std::u16string check = u"Check " + std::u16string(kDelivered) + u"\n";
    const Case cases[] = {
        {"no library", false, [] {}, u""},
        {"not initialised", true, [] { BIRQDSEX_Test_SetInitResult(0); }, u"InitLibrary 1\n"},
        {"no extractor", true, [] { BIRQDSEX_Test_SetNullExtractor(1); },
         u"InitLibrary 1\nGetSignExtractor\nReleaseLibrary\n"},
        {"not signed", true, [] {}, u"InitLibrary 1\nGetSignExtractor\n" + check + u"ReleaseLibrary\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.registered) WithExtractor();
        c.arrange();
        ASSERT_NE(Make(), nullptr);
        EXPECT_EQ(Apply(kDelivered), 0);
        EXPECT_EQ(sim::FileBytes(kInstalled), "new") << "applied as a data file";
        EXPECT_EQ(ExtractorCalls(), c.calls) << "released only after it initialised";
        EXPECT_TRUE(sim::Launches().empty());
    }
}

// ---- a signed executable ---------------------------------------------------------------

class SignedExecutable : public DataFileUpdate {
public:
    void SetUp() override {
        DataFileUpdate::SetUp();
        WithExtractor();
        sim::SetFile(kDelivered, std::string("MZ program") + kBirqdsexTestSignature);
        sim::SetEnvironment({u"Path=C:\\Windows", u"see_mask_nozonechecks=0", u"TEMP=C:\\Windows\\Temp"});
    }
    // The private folder the copy went to.
    std::u16string Folder() {
        for (const std::string& line : sim::CallLog()) {
            const std::string prefix = "CreateDirectoryW ";
            if (line.rfind(prefix, 0) == 0 && line.find("sddl=") != std::string::npos) {
                const std::string path = line.substr(prefix.size(), line.find(" sddl=") - prefix.size());
                if (sim::FolderSecurity(std::u16string(path.begin(), path.end()))) {
                    return std::u16string(path.begin(), path.end());
                }
            }
        }
        return {};
    }
};

TEST_F(SignedExecutable, TheCheckedCopyIsTheOneThatRuns) {
    std::u16string copy;
    std::string bytesAtStart;
    int32_t heldAtStart = -1;
    uint32_t plantedAtStart = 0, replacedAtStart = 0;
    sim::OnLaunch([&](const std::u16string& app) {
        copy = app;
        bytesAtStart = sim::FileBytes(app).value_or("");
        heldAtStart = sim::OpenFileHandles(app);
        plantedAtStart = sim::WriteFileAsUser(app, "planted");
        // Not even this process's own rights change the held copy.
        if (!plat::CopyFileW(u"C:\\Updates\\other.exe", app.c_str(), false)) replacedAtStart = plat::GetLastError();
    });
    sim::SetFile(u"C:\\Updates\\other.exe", "MZ other");
    ASSERT_NE(Make(), nullptr);
    uint32_t out = 5;
    EXPECT_EQ(Apply(kDelivered, &out), 0);
    EXPECT_EQ(out, 0u);

    const std::u16string folder = Folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.rfind(u"C:\\Windows\\Temp\\Tarv-", 0), 0u);
    EXPECT_EQ(sim::FolderSecurity(folder), std::u16string(kPrivateFolderSddl)) << "only system and administrators";
    EXPECT_EQ(copy, folder + u"\\GlobalExe.exe");
    EXPECT_EQ(bytesAtStart, std::string("MZ program") + kBirqdsexTestSignature);
    EXPECT_EQ(heldAtStart, 1) << "held from before the check until the start";
    EXPECT_NE(plantedAtStart, 0u) << "no user could change it at the start";
    EXPECT_EQ(replacedAtStart, plat::kErrorSharingViolation) << "the copy is held sharing only reading";
    EXPECT_EQ(sim::OpenFileHandles(copy), 0) << "let go once started";
    EXPECT_EQ(ExtractorCalls(), u"InitLibrary 1\nGetSignExtractor\nCheck " + std::u16string(kDelivered) +
                                    u"\nCheck " + copy + u"\nReleaseLibrary\n")
        << "the delivered file and then the copy are checked";
    // The check of the copy came after the copy was held open.
    const auto& log = sim::CallLog();
    auto opened = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.rfind("CreateFileW " + std::string(copy.begin(), copy.end()) + " access=0x80000000 share=0x1", 0) == 0;
    });
    ASSERT_NE(opened, log.end());
    auto launched = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("CreateProcessW", 0) == 0; });
    EXPECT_LT(opened - log.begin(), launched - log.begin());

    ASSERT_EQ(sim::Launches().size(), 1u);
    const sim::LaunchRecord& launch = sim::Launches()[0];
    EXPECT_EQ(launch.applicationName, copy);
    EXPECT_EQ(launch.commandLine, u"");
    EXPECT_FALSE(launch.inheritHandles);
    EXPECT_EQ(launch.creationFlags, 0x20u | 0x400u);
    EXPECT_EQ(launch.environment, (std::vector<std::u16string>{u"Path=C:\\Windows", u"SEE_MASK_NOZONECHECKS=1",
                                                               u"TEMP=C:\\Windows\\Temp"}))
        << "zone checks off for the child";
    EXPECT_EQ(sim::Environment(), (std::vector<std::u16string>{u"Path=C:\\Windows", u"see_mask_nozonechecks=0",
                                                               u"TEMP=C:\\Windows\\Temp"}))
        << "this process's environment untouched";
    auto lower = [](std::u16string s) {
        for (char16_t& c : s) c = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        return s;  // the simulated disk keeps paths in lower case
    };
    EXPECT_EQ(sim::PendingDeletes(), (std::vector<std::u16string>{lower(copy), lower(folder)}))
        << "both go at the next restart";
    EXPECT_EQ(sim::FileBytes(kInstalled), "installed") << "nothing copied to CfgData";
    EXPECT_EQ(Version(), (std::vector<uint32_t>{1, 2, 3, 405})) << "its version and date are taken";
}

TEST_F(SignedExecutable, NotStartedAnswersAFailureAndTakesNoVersion) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool launched;
    };
    const Case cases[] = {
        {"the start fails", [] { sim::FailCall("CreateProcessW", 2); }, false},
        {"the copy is not signed", [] { BIRQDSEX_Test_FailNthCall("Check", 2); }, false},
        {"the copy fails", [] { sim::FailNthCall("CopyFileW", 1, 5); }, false},
        {"no temporary folder", [] { sim::SetTempPath(u""); }, false},
        {"no private folder", [] { sim::FailCall("CreateDirectoryW", 5); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_NE(Make(), nullptr);
        c.arrange();
        EXPECT_EQ(Apply(kDelivered), TARV_E_FAIL);
        EXPECT_EQ(sim::Launches().size(), 0u);
        EXPECT_FALSE(VersionTaken());
        EXPECT_EQ(sim::FileBytes(kInstalled), "installed") << "not taken for a data file";
    }
}

TEST_F(SignedExecutable, AFolderThatExistsAlreadyIsNeverUsed) {
    sim::FailNthCall("CreateDirectoryW", 1, 183);  // a user planted one with the name
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(Apply(kDelivered), 0);
    EXPECT_EQ(sim::CountCalls("CreateDirectoryW"), 2u);
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_EQ(sim::Launches()[0].applicationName, Folder() + u"\\GlobalExe.exe");
}

// Updates delivered at once are applied one after the other: while one is
// held at its program's start, the other waits to come in.
TEST_F(SignedExecutable, UpdatesComeOneAtATime) {
    ASSERT_NE(Make(), nullptr);
    testing::OverlapProbe probe;
    sim::OnLaunch([&probe](const std::u16string&) { probe.Enter(); });
    TarvResult first = 1, second = 1;
    std::thread one([&] { first = Apply(kDelivered); });
    std::thread two;
    const bool held = probe.AwaitFirst();
    if (held) two = std::thread([&] { second = Apply(kDelivered); });
    const bool released = probe.ReleaseOnceTheOthersWaitOrCameIn(held ? 1 : 0);
    one.join();
    if (two.joinable()) two.join();
    sim::OnLaunch(nullptr);
    ASSERT_TRUE(held) << "the first update never reached its start";
    EXPECT_TRUE(released) << "the second update neither came in nor waited";
    EXPECT_EQ(probe.Overlaps(), 0) << "two updates were inside at once";
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(sim::Launches().size(), 2u);
}

#endif

}  // namespace
}  // namespace ctrlcfg
