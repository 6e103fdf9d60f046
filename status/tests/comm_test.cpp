// Communication statistics, connectivity, the index section and the
// communication status, and the data-object set they open.
#include <tarv/platform/codepage.h>
#include <tarv/sim/codepage.h>

#include "fixture.h"

namespace zt {
namespace {

std::u16string Number(int i) {
    const std::string digits = std::to_string(i);
    return std::u16string(digits.begin(), digits.end());
}

class CommTest : public ZelkTest {
protected:
    void SetUp() override {
        ZelkTest::SetUp();
        HealthyAgent();
        Initialise();
    }
    ProtectionStatus* Get() {
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), 0);
        return r;
    }
    // A statistics answer: Stats holds the modules.
    void StatsAnswer(Collection& stats) {
        Properties data;
        data.Put(u"Stats", stats.Value());
        plat::Variant v = data.Value();
        ZelkUtil_Test_SetResponse(0x100026, u"get", &v, 0);
    }
    void ConnectivityAnswer(Collection& answer) {
        Properties data;
        data.Put(u"LiveOnlineSystemsConnectivityResponse", answer.Value());
        plat::Variant v = data.Value();
        ZelkUtil_Test_SetResponse(0xF00001, nullptr, &v, 0);
    }
};

TEST_F(CommTest, TheResetSendsItsCommandOnTheFullSet) {
    ZelkUtil_Test_SetResponse(0x100026, u"reset", nullptr, 0);
    ZelkUtil_Test_ClearCalls();
    EXPECT_EQ(host.resetCommStats(), 0);
    EXPECT_EQ(CountCalls("Send EventID=int:1048614;ResponseNeeded=bool:-1;Command=text:reset"), 1u);
    EXPECT_EQ(CountCalls("Execute"), 1u);
    ZelkUtil_Test_SetResponse(0x100026, u"reset", nullptr, static_cast<plat::HResult>(0x80004005u));
    EXPECT_EQ(host.resetCommStats(), -1);
}

TEST_F(CommTest, EveryFailureToOpenTheSetIs2006AndReleasesWhatWasObtained) {
    struct Case {
        const char* what;
        const char16_t* object;
        int32_t state;
        int32_t execute;
    } cases[] = {
        {"configuration missing", u"Rvt.Configuration", 1, 0},
        {"configuration of another kind", u"Rvt.Configuration", 2, 0},
        {"update missing", u"Rvt.Update", 1, 0},
        {"autodiagnostic missing", u"Rvt.Autodiagnostic", 1, 0},
        {"request missing", u"Rvt.Autodiagnostic.Request", 1, 0},
        {"request of another kind", u"Rvt.Autodiagnostic.Request", 2, 0},
        {"notification missing", u"Rvt.Notification", 1, 0},
        {"notification data missing", u"Rvt.NotificationData", 1, 0},
        {"execute fails", nullptr, 0, 1},
        {"execute answers a number", nullptr, 0, 2},
        {"no item list", nullptr, 0, 3},
        {"item list a number", nullptr, 0, 4},
    };
    for (const Case& k : cases) {
        const int32_t objects = ZelkUtil_Test_LiveObjects();
        if (k.object) ZelkUtil_Test_SetObject(k.object, k.state);
        ZelkUtil_Test_SetExecute(k.execute);
        ZelkUtil_Test_ClearCalls();
        EXPECT_EQ(host.resetCommStats(), 2006) << k.what;
        EXPECT_EQ(CountCalls("Send"), 0u) << k.what;
        EXPECT_EQ(ZelkUtil_Test_LiveObjects(), objects) << k.what;
        if (k.object) ZelkUtil_Test_SetObject(k.object, 0);
        ZelkUtil_Test_SetExecute(0);
    }
}

TEST_F(CommTest, TheSetIsForcedBeforeItsRequestRunsAndClosedInReverse) {
    ZelkUtil_Test_SetResponse(0x100026, u"reset", nullptr, 0);
    ZelkUtil_Test_ClearCalls();
    host.resetCommStats();
    std::vector<std::string> order;
    size_t force = 0, execute = 0;
    const std::vector<std::string> calls = Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "SetValue Force=bool:-1") force = i;
        if (calls[i] == "Execute 1") execute = i;
        if (calls[i].rfind("Destroy ", 0) == 0 && calls[i].find("Response") == std::string::npos)
            order.push_back(calls[i].substr(8));
    }
    EXPECT_LT(force, execute);
    const std::vector<std::string> expected = {"Rvt.NotificationData", "Rvt.Notification", "Result.1",
                                               "ItemInfoList.1",       "Rvt.Autodiagnostic.Request",
                                               "Rvt.Autodiagnostic",   "Rvt.Configuration",
                                               "Rvt.Update"};
    EXPECT_EQ(order, expected);
}

TEST_F(CommTest, StatisticsOfTheAdmittedModules) {
    Properties query, upload, other, pervin;
    query.Put(u"unused", Ui4(0));
    Collection pervinOps, filesOps, otherOps, stats;
    Collection pervinQuery, filesQuery, filesUpload, otherUpload;
    pervinQuery.Put(u"SuccessCount", Ui4(7)).Put(u"ErrorCount", Ui4(2)).Put(u"TotalBytes", Ui8(1ull << 40))
        .Put(u"TotalTime", Ui8(99)).Put(u"LastSuccessDateTime", Date(45000.25)).Put(u"LastErrorDateTime", Date(45001.5));
    filesQuery.Put(u"SuccessCount", I4(3));
    filesUpload.Put(u"ErrorCount", Ui4(4)).Put(u"TotalBytes", I4(5));
    otherUpload.Put(u"SuccessCount", Ui4(1));
    pervinOps.Put(u"Query", pervinQuery.Value());
    filesOps.Put(u"Query", filesQuery.Value()).Put(u"Upload", filesUpload.Value());
    otherOps.Put(u"Upload", otherUpload.Value());
    stats.Put(u"Pervin", pervinOps.Value()).Put(u"XQN_Files", filesOps.Value()).Put(u"XQN_Other", otherOps.Value());
    StatsAnswer(stats);
    ProtectionStatus* r = Get();
    ASSERT_EQ(r->CommStatsCount, 3u);
    EXPECT_EQ(r->CommStats[0].ModuleType, 0);
    EXPECT_EQ(r->CommStats[1].ModuleType, 1);
    EXPECT_EQ(r->CommStats[2].ModuleType, 2);
    EXPECT_EQ(r->CommStats[0].SuccessCount, 7u);
    EXPECT_EQ(r->CommStats[0].ErrorCount, 2u);
    EXPECT_EQ(r->CommStats[0].TotalBytes, 1ull << 40);
    EXPECT_EQ(r->CommStats[0].TotalTime, 99u);
    EXPECT_EQ(r->CommStats[0].LastSuccessDate.wHour, 6);
    EXPECT_EQ(r->CommStats[0].LastErrorDate.wDay, 16);
    EXPECT_EQ(r->CommStats[1].SuccessCount, 3u);  // converted
    EXPECT_EQ(r->CommStats[2].TotalBytes, 5u);    // widened
    EXPECT_EQ(CountCalls("Send EventID=int:1048614;ResponseNeeded=bool:-1;Command=text:get"), 1u);
}

TEST_F(CommTest, ACountOfSixtyFourBitsTakesOnlyNumbers) {
    Collection ops, stats, props;
    Properties other;
    plat::ScopedVariant text;
    props.Put(u"TotalBytes", Text(text, u"123")).Put(u"TotalTime", other.Value());
    ops.Put(u"Query", props.Value());
    stats.Put(u"Pervin", ops.Value());
    StatsAnswer(stats);
    ProtectionStatus* r = Get();
    ASSERT_EQ(r->CommStatsCount, 1u);
    EXPECT_EQ(r->CommStats[0].TotalBytes, 0u) << "a text's pointer went into the record";
    EXPECT_EQ(r->CommStats[0].TotalTime, 0u) << "an object's pointer went into the record";
}

TEST_F(CommTest, TheStatisticsVersionGate) {
    plat::ScopedVariant two, junk;
    struct Case {
        const char* what;
        std::optional<plat::Variant> version;
        uint32_t count;
    } cases[] = {{"3", Ui4(3), 0}, {"2", Ui4(2), 1}, {"none", std::nullopt, 1},
                 {"text 2", Text(two, u"2"), 1}, {"text that is no number", Text(junk, u"x"), 1}};
    for (const Case& k : cases) {
        Collection ops, stats, props;
        props.Put(u"SuccessCount", Ui4(1));
        ops.Put(u"Query", props.Value());
        stats.Put(u"Pervin", ops.Value());
        if (k.version) stats.Put(u"CommsStatsVersion", *k.version);
        StatsAnswer(stats);
        EXPECT_EQ(Get()->CommStatsCount, k.count) << k.what;
        FreeRecords();
    }
}

TEST_F(CommTest, AFailingPropertyLeavesNoStatisticsAtAll) {
    Collection a, b, aOps, bOps, stats;
    a.Put(u"SuccessCount", Ui4(1));
    b.Put(u"SuccessCount", Ui4(1)).Put(u"ErrorCount", Ui4(1));
    b.c->FailAt("ItemAt", 1, static_cast<plat::HResult>(0x80004005u));
    aOps.Put(u"Query", a.Value());
    bOps.Put(u"Query", b.Value());
    stats.Put(u"Pervin", aOps.Value()).Put(u"XQN_Files", bOps.Value());
    StatsAnswer(stats);
    ProtectionStatus* r = Get();
    EXPECT_EQ(r->CommStatsCount, 0u);
    EXPECT_FALSE(r->CommStats);
    EXPECT_TRUE(r->CommStatus) << "the gather stopped at the statistics";
}

TEST_F(CommTest, TheCountIsWhatWasFilledAndNeverMoreThanWasAllocated) {
    Collection props, ops, stats;
    props.Put(u"SuccessCount", Ui4(1));
    // An operation that is no collection, one of no known pair, one that
    // appears only after the first count: none of them gives an entry.
    ops.Put(u"Query", props.Value()).Put(u"Broken", Ui4(5)).Put(u"Upload", props.Value());
    plat::ScopedVariant late;
    late.setText(u"Query");
    for (int i = 0; i < 4; ++i) {
        plat::Variant v = props.Value();
        ops.c->GrowAfterFirstCount(&late.get(), &v);
    }
    stats.Put(u"Pervin", ops.Value());
    StatsAnswer(stats);
    ProtectionStatus* r = Get();
    // The first pass counts 3 operations (the growth comes after it); the
    // second fills the first Query and two that came later, and stops there.
    ASSERT_EQ(r->CommStatsCount, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->CommStats[i].ModuleType, 0);
    EXPECT_EQ(ZUTALLOC_Test_BlockSize(r->CommStats.get()), 3 * 64);
}

TEST_F(CommTest, Connectivity) {
    Collection answer, vuze, unknown;
    plat::ScopedVariant url;
    vuze.Put(u"URL", Text(url, u"https://vuze.example/" + std::u16string(2000, u'a')))
        .Put(u"wininet_result", I4(12007)).Put(u"HTTP_status_code", Ui4(404));
    answer.Put(u"VUZE", vuze.Value()).Put(u"Nobody", unknown.Value());
    Properties data;
    data.Put(u"LiveOnlineSystemsConnectivityResponse", answer.Value());
    plat::Variant v = data.Value();
    ZelkUtil_Test_SetResponse(0xF00001, nullptr, &v, 0);
    ZelkUtil_Test_ClearCalls();
    zelk::ConnectivityStatus* c = nullptr;
    ASSERT_EQ(host.getConnectivity(&c), 0);
    ASSERT_EQ(c->Count, 2u);
    EXPECT_EQ(c->Entries[0].ModuleType, 6);
    EXPECT_EQ(std::strlen(c->Entries[0].URL), 1039u);
    EXPECT_EQ(c->Entries[0].wininet_result, 12007);
    EXPECT_EQ(c->Entries[0].HTTP_status_code, 404);
    EXPECT_EQ(c->Entries[1].ModuleType, -1);
    EXPECT_EQ(c->Entries[1].wininet_result, -1);
    EXPECT_EQ(c->Entries[1].HTTP_status_code, 0);
    EXPECT_EQ(host.freeConnectivity(c), 0);
    std::vector<std::string> adds;
    for (const std::string& call : Calls())
        if (call.rfind("Add ", 0) == 0) adds.push_back(call.substr(4));
    const std::vector<std::string> expected = {
        "text:Pervin",           "text:XQN_Files_Query", "text:XQN_Files_Upload", "text:XQN_MV_Evt_Upload",
        "text:XQN_MV_Admin_Upload", "text:XQN_Other_Upload", "text:VUZE", "text:UrlFilter", "text:XQN_DPIF_Upload"};
    EXPECT_EQ(adds, expected);
    EXPECT_EQ(CountCalls("Send EventID=int:15728641;ResponseNeeded=bool:-1;LiveOnlineSystemsRequestList=object"), 1u);
    EXPECT_EQ(CountCalls("Execute"), 0u) << "connectivity forced an autodiagnostic request";
}

TEST_F(CommTest, AConnectivityUrlIsCutBetweenCharacters) {
    // Three bytes a character in a multi-byte code page: 11 + 3 * 342 = 1037
    // bytes fit the 1039 of the field; a cut by bytes would end inside one.
    sim::SetAnsiCodePage(plat::kCpUtf8);
    Collection answer, vuze;
    plat::ScopedVariant url;
    vuze.Put(u"URL", Text(url, u"https://xy/" + std::u16string(400, u'\u4e2d')));
    answer.Put(u"VUZE", vuze.Value());
    ConnectivityAnswer(answer);
    zelk::ConnectivityStatus* c = nullptr;
    ASSERT_EQ(host.getConnectivity(&c), 0);
    ASSERT_EQ(c->Count, 1u);
    std::string expected = "https://xy/";
    for (int i = 0; i < 342; ++i) expected += "\xE4\xB8\xAD";
    EXPECT_EQ(std::string(c->Entries[0].URL), expected);
    EXPECT_EQ(host.freeConnectivity(c), 0);
}

TEST_F(CommTest, ConnectivityWithoutAnAnswer) {
    zelk::ConnectivityStatus* c = nullptr;
    EXPECT_EQ(host.getConnectivity(&c), 2006);  // nobody answers the notification
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(host.freeConnectivity(c), 0);
    Collection empty;
    Properties data;
    data.Put(u"LiveOnlineSystemsConnectivityResponse", empty.Value());
    plat::Variant v = data.Value();
    ZelkUtil_Test_SetResponse(0xF00001, nullptr, &v, 0);
    EXPECT_EQ(host.getConnectivity(&c), 4);
    EXPECT_EQ(c->Count, 0u);
    EXPECT_EQ(host.freeConnectivity(c), 0);
    Properties none;
    v = none.Value();
    ZelkUtil_Test_SetResponse(0xF00001, nullptr, &v, 0);
    EXPECT_EQ(host.getConnectivity(&c), 4);
    EXPECT_EQ(host.freeConnectivity(c), 0);
    ZelkUtil_Test_SetObject(u"Rvt.List", 1);
    EXPECT_EQ(host.getConnectivity(&c), 2006);
    EXPECT_EQ(host.freeConnectivity(c), 0);
}

TEST_F(CommTest, ConnectivityEntriesThatCannotBeHadAnswerTwo) {
    Collection answer, one;
    answer.Put(u"VUZE", one.Value());
    ConnectivityAnswer(answer);
    zelk::ConnectivityStatus* c = nullptr;
    ZUTALLOC_Test_FailAllocation(2);  // the record is the first block, the entries the second
    EXPECT_EQ(host.getConnectivity(&c), 2);
    EXPECT_EQ(c->Count, 0u);
    EXPECT_EQ(host.freeConnectivity(c), 0);
}

TEST_F(CommTest, ListsClaimingMoreThanAnyAgentHasAreNotTaken) {
    // Connectivity: more modules than there are.
    Collection answer, one;
    for (int i = 0; i < 1025; ++i) answer.Put(u"M" + Number(i), one.Value());
    ConnectivityAnswer(answer);
    size_t logged = AllocatorLogged();
    zelk::ConnectivityStatus* c = nullptr;
    EXPECT_EQ(host.getConnectivity(&c), 4);
    EXPECT_EQ(c->Count, 0u);
    EXPECT_EQ(host.freeConnectivity(c), 0);
    EXPECT_LE(MostElementsAsked(logged), 1u);
    // Statistics: more operations than there are.
    Collection props, ops, stats;
    props.Put(u"SuccessCount", Ui4(1));
    for (int i = 0; i < 1025; ++i) ops.Put(u"Query" + Number(i), props.Value());
    stats.Put(u"Pervin", ops.Value());
    StatsAnswer(stats);
    logged = AllocatorLogged();
    ProtectionStatus* r = Get();
    EXPECT_EQ(r->CommStatsCount, 0u);
    EXPECT_FALSE(r->CommStats);
    EXPECT_TRUE(r->CommStatus) << "the gather stopped at the statistics";
    EXPECT_LE(MostElementsAsked(logged), 17u);
}

TEST_F(CommTest, TheIndexSection) {
    const std::u16string path = u"C:\\Index\\\u00e9t\u00e9\\\u4e2d";  // non-ASCII
    plat::ScopedVariant text;
    Config(0x3085007, Bool(true));
    Config(0x402A001, Text(text, path));
    Config(0x402A002, Ui4(500));
    Config(0x402A007, Ui4(10));
    Config(0x402A00C, Bool(true));
    Properties run, data;
    run.Put(u"LastIndexingStartTime", Date(45000.5)).Put(u"LastIndexingElapsedTime", Ui4(77));
    data.Put(u"IndexDataDocumentCount", Ui8(1ull << 33)).Put(u"IndexDataTermCount", Ui8(5)).Put(u"IndexDataTotalSize", Ui4(9));
    Config(0x402A00D, run.Value());
    Config(0x402A00E, data.Value());
    ProtectionStatus* r = Get();
    ASSERT_TRUE(r->DataSearching);
    const zelk::DataSearchingInfo& d = *r->DataSearching.get();
    EXPECT_STREQ(d.IndexPath, "C:\\Index\\\xC3\xA9t\xC3\xA9\\\xE4\xB8\xAD");
    EXPECT_EQ(d.IndexMaxSize, 500u);
    EXPECT_EQ(d.IndexFreeDiskPercent, 10u);
    EXPECT_EQ(d.IndexMode, 1);
    EXPECT_EQ(d.LastIndexingDateTime.wYear, 2023);
    EXPECT_EQ(d.lastIndexingElapsedTime, 77u);
    EXPECT_EQ(d.IndexFileCount, 1ull << 33);
    EXPECT_EQ(d.IndexTermCount, 5u);
    EXPECT_EQ(d.IndexSize, 9u);
    FreeRecords();

    // A path of 1040 bytes in UTF-8 does not fit with its terminator.
    Config(0x402A001, Text(text, std::u16string(1040, u'p')));
    r = Get();
    EXPECT_EQ(r->DataSearching->IndexPath[0], 0);
    EXPECT_EQ(r->DataSearching->IndexMaxSize, 0u) << "the section went on after a failure";
    FreeRecords();
    Config(0x402A001, Text(text, std::u16string(1039, u'p')));
    EXPECT_EQ(std::strlen(Get()->DataSearching->IndexPath), 1039u);
    FreeRecords();

    // The last run unreadable: skipped; of the wrong kind: the end.
    ConfigFails(0x402A00D);
    EXPECT_EQ(Get()->DataSearching->IndexSize, 9u);
    FreeRecords();
    Config(0x402A00D, Ui4(3));
    EXPECT_EQ(Get()->DataSearching->IndexSize, 0u);
    FreeRecords();

    Config(0x3085007, Bool(false));
    r = Get();
    const zelk::DataSearchingInfo zeros{};
    EXPECT_EQ(std::memcmp(r->DataSearching.get(), &zeros, sizeof zeros), 0);
}

TEST_F(CommTest, TheCommunicationStatus) {
    struct Case {
        bool g, a, b, c, d, e;
        uint8_t offline[10];
    } cases[] = {
        {false, false, false, false, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {true, false, false, false, false, false, {1, 1, 1, 1, 1, 1, 1, 0, 0, 1}},
        {false, true, false, false, false, false, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {false, false, true, false, false, false, {0, 1, 1, 1, 1, 1, 0, 0, 0, 1}},
        {false, false, false, true, false, false, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {false, false, false, false, true, false, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {false, false, false, false, false, true, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const Case& k : cases) {
        Config(0x3015003, Bool(k.g));
        Config(0x3015004, Bool(k.a));
        Config(0x3015005, Bool(k.b));
        Config(0x3015006, Bool(k.c));
        Config(0x3075002, Bool(k.d));
        Config(0x307B002, Bool(k.e));
        ProtectionStatus* r = Get();
        ASSERT_EQ(r->CommStatusCount, 10u);
        for (int t = 0; t < 10; ++t) {
            EXPECT_EQ(r->CommStatus[t].ModuleType, t);
            EXPECT_EQ(r->CommStatus[t].Offline, k.offline[t]) << "type " << t << " " << k.g << k.a << k.b << k.c << k.d << k.e;
        }
        FreeRecords();
    }
    ConfigFails(0x307B002);
    EXPECT_EQ(Get()->CommStatus[7].Offline, 0);
    FreeRecords();
    for (uint32_t id : {0x3015003u, 0x3015004u, 0x3015005u, 0x3015006u, 0x3075002u}) {
        HealthyAgent();
        Config(id, Ui4(1));
        ProtectionStatus* r = Get();
        EXPECT_EQ(r->CommStatusCount, 0u) << std::hex << id;
        EXPECT_TRUE(r->CommStatus) << std::hex << id;
        FreeRecords();
    }
}

}  // namespace
}  // namespace zt
