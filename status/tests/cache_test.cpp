// The status cache Diagnostic.ini and the policy file Policies.ini.
#include <fstream>
#include <sstream>

#include <tarv/sim/process.h>
#include <tarv/sim/sysinfo.h>
#include <tarv/sim/systemtime.h>

#include "fixture.h"

namespace zt {
namespace {

class CacheTest : public ZelkTest {
protected:
    void SetUp() override {
        ZelkTest::SetUp();
        HealthyAgent();
        Initialise();
    }
    // A record with something in every section: two statistics with their
    // own dates, signature files, an index section, a shadow-copy time.
    void FullAgent() {
        sim::SetOsVersion(plat::OsVersion{5, 1, 2600, 3, 0, plat::kVerNtWorkstation});  // 11 entries
        Item(21, 1, 1);   // Telsing mode 1
        Item(19, 37, 0);  // apps (0, c)
        Config(0x4023002, Bool(true));
        Config(0x101204F, Bool(true));
        const uint32_t kinds[] = {0x5003};
        const zelk::SystemTime dates[] = {{2024, 1, 1, 1, 2, 3, 4, 5}};
        ZelkUtil_Test_SetSigFiles(1, kinds, dates);
        Config(0x4004003, Ui4(uint32_t(kSigFileTime >> 32)));
        Config(0x4004002, Ui4(uint32_t(kSigFileTime)));
        Config(0x4009079, Bool(true));
        stats_.reset(new StatsTree);
        Properties data;
        data.Put(u"Stats", stats_->stats.Value());
        plat::Variant v = data.Value();
        ZelkUtil_Test_SetResponse(0x100026, u"get", &v, 0);
        Config(0x3085007, Bool(true));
        Config(0x402A001, Text(path_, u"C:\\Index"));
        Config(0x402A002, Ui4(500));
        Config(0x402A007, Ui4(10));
        Config(0x402A00C, Bool(false));
        Config(0x3015003, Bool(true));
    }
    struct StatsTree {
        Collection query, upload, pervinOps, filesOps, stats;
        StatsTree() {
            query.Put(u"SuccessCount", Ui4(7)).Put(u"ErrorCount", Ui4(2)).Put(u"TotalBytes", Ui8(1ull << 40))
                .Put(u"TotalTime", Ui8(99)).Put(u"LastSuccessDateTime", Date(45000.25))
                .Put(u"LastErrorDateTime", Date(45001.5));
            upload.Put(u"SuccessCount", Ui4(1)).Put(u"LastSuccessDateTime", Date(45002.0))
                .Put(u"LastErrorDateTime", Date(45003.75));
            pervinOps.Put(u"Query", query.Value());
            filesOps.Put(u"Upload", upload.Value());
            stats.Put(u"Pervin", pervinOps.Value()).Put(u"XQN_Files", filesOps.Value());
        }
    };
    ProtectionStatus* Live() {
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), 0);
        return r;
    }
    // The cache read back: the data objects gone, the service stopped, an
    // updater present (so nothing is marked while the cache is recent).
    ProtectionStatus* FromCache(int32_t expected = 2004) {
        ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1);
        sim::AddService(u"TarvServiceMain", sim::ServiceScript{plat::kServiceStopped});
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), expected);
        ZelkUtil_Test_SetObject(u"Rvt.Configuration", 0);
        sim::AddService(u"TarvServiceMain", sim::ServiceScript{plat::kServiceRunning});
        return r;
    }
    std::string Cache() { return sim::FileBytes(kCache).value_or("(none)"); }
    void TearDown() override {
        FreeRecords();
        stats_.reset();
        path_.reset();
        ZelkTest::TearDown();
    }

    std::unique_ptr<StatsTree> stats_;
    plat::ScopedVariant path_;
};

std::string Golden(const char* name) {
    std::ifstream in(std::string(GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(CacheTest, TheFileIsWrittenKeyForKeyAsTheGoldenCopy) {
    FullAgent();
    Live();
    EXPECT_EQ(Cache(), Golden("Diagnostic.ini"));
}

TEST_F(CacheTest, EveryFieldComesBackFromTheCache) {
    FullAgent();
    ProtectionStatus* live = Live();
    ProtectionStatus* cached = FromCache();
    ASSERT_NE(cached, nullptr);
    EXPECT_STREQ(cached->ProductID, live->ProductID);
    EXPECT_STREQ(cached->ProductVersion, live->ProductVersion);
    EXPECT_STREQ(cached->MUID, live->MUID);
    EXPECT_EQ(std::memcmp(&cached->LastSigDate, &live->LastSigDate, 16), 0);
    EXPECT_EQ(cached->GlobalAudit, 1);
    ASSERT_EQ(cached->ProtectionCount, live->ProtectionCount);
    for (uint32_t i = 0; i < live->ProtectionCount; ++i) {
        EXPECT_EQ(std::memcmp(&cached->Protections[i], &live->Protections[i], sizeof(zelk::ProtectionEntry)), 0) << i;
        const zelk::ProtectionExtra &a = live->ProtectionExtras[i], &b = cached->ProtectionExtras[i];
        EXPECT_EQ(b.ProtectionID, a.ProtectionID);
        EXPECT_EQ(b.Error, a.Error);
        ASSERT_EQ(bool(b.Value), bool(a.Value)) << a.ProtectionID;
        if (a.Value) {
            EXPECT_EQ(IntValue(&b), IntValue(&a)) << a.ProtectionID;
        }
    }
    ASSERT_EQ(cached->SigFileCount, 1u);
    EXPECT_EQ(std::memcmp(cached->SigFiles.get(), live->SigFiles.get(), sizeof(zelk::SigFileEntry)), 0);
    ASSERT_EQ(cached->CommStatsCount, 2u);
    EXPECT_EQ(std::memcmp(cached->CommStats.get(), live->CommStats.get(), 2 * sizeof(zelk::CommStatEntry)), 0);
    EXPECT_NE(std::memcmp(&live->CommStats[0].LastErrorDate, &live->CommStats[1].LastErrorDate, 16), 0);
    ASSERT_TRUE(cached->DataSearching);
    EXPECT_EQ(std::memcmp(cached->DataSearching.get(), live->DataSearching.get(), sizeof(zelk::DataSearchingInfo)), 0);
    ASSERT_EQ(cached->CommStatusCount, 10u);
    EXPECT_EQ(std::memcmp(cached->CommStatus.get(), live->CommStatus.get(), 10 * sizeof(zelk::CommStatusEntry)), 0);
}

TEST_F(CacheTest, AValueBlockComesBackOnlyWhereOneWasWritten) {
    sim::SetFile(kCache,
                 "[COMMON]\r\nDiagnosticTime=1700000000\r\n[PROTECTION_STATUS]\r\nCount=2\r\n"
                 "ProtectionID_0=64\r\nActivated_0=1\r\nRDPStatus_0=1\r\nProtectionID_1=64\r\n"
                 "ProtectionID_2=0x800000\r\nLastSnapshot_2=E707030003000F000C000000000000000F\r\n");
    ProtectionStatus* r = FromCache();
    ASSERT_EQ(r->ProtectionCount, 2u);
    EXPECT_TRUE(r->ProtectionExtras[0].Value);
    EXPECT_EQ(IntValue(&r->ProtectionExtras[0]), 1);
    EXPECT_FALSE(r->ProtectionExtras[1].Value);
    FreeRecords();
    sim::SetFile(kCache,
                 "[COMMON]\r\nDiagnosticTime=1700000000\r\n[PROTECTION_STATUS]\r\nCount=1\r\n"
                 "ProtectionID_0=8388608\r\nLastSnapshot_0=E707030003000F000C000000000000000F\r\n");
    r = FromCache();
    ASSERT_TRUE(r->ProtectionExtras[0].Value);
    zelk::SystemTime st;
    std::memcpy(&st, r->ProtectionExtras[0].Value.get(), sizeof st);
    EXPECT_EQ(st.wYear, 2023);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 12);
}

TEST_F(CacheTest, TheCacheIsRecentForFourHours) {
    Live();
    FreeRecords();
    struct Case {
        int64_t age;
        bool marked;
    } cases[] = {{14399, false}, {14400, true}, {-1000000, false}};
    for (const Case& k : cases) {
        sim::SetSystemTime(kNow + k.age);
        ProtectionStatus* r = FromCache();
        EXPECT_EQ(r->Protections[0].Activated == 0, k.marked) << k.age;
        FreeRecords();
    }
    for (const char* time : {"", "abc", "12x", "99999999999999999999", "-9223372036854775808", "-1700000000"}) {
        std::string bytes = Cache();
        const size_t at = bytes.find("DiagnosticTime=") + 15;
        bytes.replace(at, bytes.find("\r\n", at) - at, time);
        sim::SetFile(kCache, bytes);
        sim::SetSystemTime(kNow);
        ProtectionStatus* r = FromCache();
        EXPECT_EQ(r->Protections[0].Activated, 0) << "DiagnosticTime " << time << " counted as recent";
        FreeRecords();
    }
}

TEST_F(CacheTest, WithoutACacheTheBuiltInRecordIsServed) {
    for (bool gavs : {false, true}) {
        ZelkUtil_Test_SetFlags(gavs, false);
        sim::RemoveFile(kCache);
        ProtectionStatus* r = FromCache();
        std::vector<int32_t> ids;
        for (uint32_t i = 0; i < r->ProtectionCount; ++i) {
            ids.push_back(r->Protections[i].ProtectionID);
            EXPECT_EQ(r->Protections[i].Installed + r->Protections[i].Activated + r->Protections[i].Started, 0);
        }
        const std::vector<int32_t> expected =
            gavs ? std::vector<int32_t>{2, 8192, 0x4000, 64, 256, 1024, 512, 2048, 0x8000, 4096, 0x20000, 0x100000,
                                        0x80000, 0x200000, 0x400000}
                 : std::vector<int32_t>{2, 4, 8192, 0x4000, 64, 256, 4096, 0x20000, 0x100000, 0x80000, 0x200000,
                                        0x400000};
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(r->LastSigDate.wYear, 1990);
        EXPECT_EQ(r->LastSigDate.wDayOfWeek, 1);
        EXPECT_STREQ(r->ProductVersion, "8.0.22.25");
        EXPECT_STREQ(r->MUID, "MUID-STANDIN-0001");
        FreeRecords();
    }
    QORMuid_Test_Set(nullptr, 1);
    ProtectionStatus* r = FromCache();
    EXPECT_EQ(r->ProtectionCount, 0u);
    EXPECT_FALSE(r->Protections);
}

TEST_F(CacheTest, AFailingWriteLeavesTheOldCacheWhole) {
    Live();
    FreeRecords();
    const std::string before = Cache();
    Item(5, 10);  // a change the next cache would carry
    sim::SetTick(400000);
    for (const char* op : {"CreateFileW", "WriteFile", "FlushFileBuffers", "MoveFileExW"}) {
        sim::FailCall(op, plat::kErrorDiskFull, 1);
        sim::AdvanceSystemTime(1);
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), 0);
        EXPECT_EQ(Cache(), before) << op;
        EXPECT_TRUE(sim::FilesIn(kFolder + u"\\ZelkWorks").size() == 1) << op << ": the file beside stayed";
        FreeRecords();
    }
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 0);
    EXPECT_NE(Cache(), before);
}

TEST_F(CacheTest, WithoutItsFolderNothingIsWrittenAndTheDefaultIsServed) {
    sim::RemoveFile(kCache);
    sim::SetRegString(false, kSetup, u"Path", u"C:\\Elsewhere");
    sim::AddDirectory(u"C:\\Elsewhere");
    sim::RegisterModuleFile(u"C:\\Elsewhere\\Ofprobe.dll", OFPROBE_SO);
    Live();
    EXPECT_TRUE(sim::FilesIn(u"C:\\Elsewhere").empty());
    ProtectionStatus* r = FromCache();
    EXPECT_EQ(r->LastSigDate.wYear, 1990);
}

TEST_F(CacheTest, HostileCountsAreReadWithoutOverflow) {
    for (const char* count : {"18", "-1", "4000000000", "1000000000"}) {
        for (const char* section : {"PROTECTION_STATUS", "SIG_FILES", "COMMUNICATION_STATS", "COMMUNICATION_STATUS"}) {
            sim::SetFile(kCache, std::string("[COMMON]\r\nDiagnosticTime=1700000000\r\n[") + section + "]\r\nCount=" +
                                     count + "\r\nProtectionID_0=2\r\nActivated_0=1\r\nType_0=1\r\n");
            ProtectionStatus* r = FromCache();
            ASSERT_NE(r, nullptr);
            EXPECT_LE(r->ProtectionCount, 17u);
            // No more elements than the section has keys.
            EXPECT_LE(r->SigFileCount, 4u);
            EXPECT_LE(r->CommStatsCount, 4u);
            EXPECT_LE(r->CommStatusCount, 4u);
            // A file that claims more than it holds is not trusted as recent.
            if (r->Protections && r->ProtectionCount) {
                EXPECT_EQ(r->Protections[0].Activated, 0) << section << count;
            }
            FreeRecords();
        }
    }
}

TEST_F(CacheTest, DamagedValuesLeaveTheirFields) {
    sim::SetFile(kCache,
                 "[COMMON]\r\nDiagnosticTime=1700000000\r\nLastSigDate=C6070100010001000000000000000000D1\r\n"
                 "ProductVersion=\"quoted\"\r\nMUID=" + std::string(200, 'M') + "\r\n"
                 "[SIG_FILES]\r\nCount=1\r\nType_0=x7\r\nDateTime_0=0007\r\n"
                 "[COMMUNICATION_STATS]\r\nCount=1\r\nTotalBytes_0=18446744073709551616\r\nTotalTime_0=  42 \r\n");
    ProtectionStatus* r = FromCache();
    EXPECT_STREQ(r->ProductVersion, "quoted");
    EXPECT_EQ(std::strlen(r->MUID), 39u);
    EXPECT_EQ(r->LastSigDate.wYear, 0) << "a damaged date was taken";
    ASSERT_EQ(r->SigFileCount, 1u);
    EXPECT_EQ(r->SigFiles[0].Type, 0);
    EXPECT_EQ(r->SigFiles[0].DateTime.wYear, 0);
    EXPECT_EQ(r->CommStats[0].TotalBytes, 0u);
    EXPECT_EQ(r->CommStats[0].TotalTime, 42u);
}

TEST_F(CacheTest, TextWithLineBreaksCannotPlantKeys) {
    plat::ScopedVariant text;
    Config(0x3085007, Bool(true));
    Config(0x402A001, Text(text, u"C:\\x\r\n[COMMON]\r\nDiagnosticTime=9999999999"));
    Config(0x402A002, Ui4(1));
    Config(0x402A007, Ui4(1));
    Config(0x402A00C, Bool(true));
    Live();
    std::istringstream lines(Cache());
    int sections = 0, times = 0;
    for (std::string line; std::getline(lines, line);) {
        sections += line == "[COMMON]\r";
        times += line.rfind("DiagnosticTime=", 0) == 0;
        if (line.rfind("IndexPath=", 0) == 0) {
            EXPECT_EQ(line, "IndexPath=C:\\x[COMMON]DiagnosticTime=9999999999\r");
        }
    }
    EXPECT_EQ(sections, 1);
    EXPECT_EQ(times, 1);
}

TEST_F(CacheTest, ALongIndexPathComesBackWhole) {
    const std::u16string shorter = u"C:\\" + std::u16string(500, u'\u00e9');
    plat::ScopedVariant text;
    Config(0x3085007, Bool(true));
    Config(0x402A001, Text(text, shorter));
    Config(0x402A002, Ui4(1));
    Config(0x402A007, Ui4(1));
    Config(0x402A00C, Bool(true));
    ProtectionStatus* live = Live();
    ASSERT_EQ(std::strlen(live->DataSearching->IndexPath), 1003u);
    ProtectionStatus* cached = FromCache();
    EXPECT_STREQ(cached->DataSearching->IndexPath, live->DataSearching->IndexPath);
}

TEST_F(CacheTest, InstallFolderForms) {
    struct Case {
        const char* what;
        std::u16string path;
        bool terminated;
        bool found;
    } cases[] = {
        {"quoted", u"\"" + kFolder + u"\\\"", true, true},
        {"quoted without closing quote", u"\"" + kFolder, true, true},
        {"plain with slash", kFolder + u"\\", true, true},
        {"without terminator", kFolder, false, true},
        {"empty", u"", true, false},
    };
    for (const Case& k : cases) {
        sim::SetRegString(false, kSetup, u"Path", k.path, k.terminated);
        sim::RemoveFile(kCache);
        Live();
        EXPECT_EQ(sim::FileBytes(kCache).has_value(), k.found) << k.what;
        FreeRecords();
    }
    sim::SetRegValue(false, kSetup, u"Path", plat::kRegDword, {1, 0, 0, 0});
    sim::RemoveFile(kCache);
    Live();
    EXPECT_FALSE(sim::FileBytes(kCache)) << "a number taken as a folder";
}

TEST_F(CacheTest, WriterAndReaderFindTheSameLongPath) {
    // A folder of 250 characters: the cache path is longer than 260.
    const std::u16string folder = u"C:\\" + std::u16string(247, u'f');
    sim::AddDirectory(folder + u"\\ZelkWorks");
    sim::SetRegString(false, kSetup, u"Path", folder);
    sim::RegisterModuleFile(folder + u"\\Ofprobe.dll", OFPROBE_SO);
    Live();
    ASSERT_TRUE(sim::FileBytes(folder + u"\\ZelkWorks\\Diagnostic.ini"));
    ProtectionStatus* r = FromCache();
    EXPECT_EQ(r->Protections[0].Activated, 1) << "the written cache was not found";
}

struct Policy {
    const char* what;
    std::string file;  // "": none
    bool inForce;
    bool removed;
};

TEST_F(CacheTest, TheLocalPolicyPeriod) {
    const Policy cases[] = {
        {"far future", "[LocalCfg]\r\nExpirationDate=31-12-2099 23:59\r\n", true, false},
        {"30 February", "[LocalCfg]\r\nExpirationDate=30-02-2024 10:00\r\n", false, false},
        {"two-digit year", "[LocalCfg]\r\nExpirationDate=1-1-24 10:00\r\n", false, false},
        {"day 32", "[LocalCfg]\r\nExpirationDate=32-1-2024 0:0\r\n", false, false},
        {"no time", "[LocalCfg]\r\nExpirationDate=31-12-2099\r\n", true, false},
        {"past", "[LocalCfg]\r\nExpirationDate=1-1-2000 00:00\r\n[Keep]\r\nk=v\r\n", false, true},
        {"a minute ago", "[LocalCfg]\r\nExpirationDate=14-11-2023 22:12\r\n", false, true},
        {"empty", "[LocalCfg]\r\nExpirationDate=\r\n", false, false},
        {"none", "", false, false},
    };
    sim::SetLocalTimeOffset(0);  // 2023-11-14 22:13:20 local
    for (const Policy& k : cases) {
        if (k.file.empty()) sim::RemoveFile(kPolicies);
        else sim::SetFile(kPolicies, k.file);
        ProtectionStatus* r = nullptr;
        EXPECT_EQ(Status(&r), k.inForce ? 2007 : 0) << k.what;
        const std::optional<std::string> after = sim::FileBytes(kPolicies);
        if (k.file.empty()) EXPECT_FALSE(after) << k.what;
        else if (k.removed) EXPECT_EQ(after->find("LocalCfg"), std::string::npos) << k.what;
        else EXPECT_EQ(*after, k.file) << k.what;
        if (k.removed && k.file.find("[Keep]") != std::string::npos) {
            EXPECT_NE(after->find("[Keep]\r\nk=v"), std::string::npos) << k.what;
        }
        FreeRecords();
    }
    // A policy file in UTF-16 stays in UTF-16 when its section goes.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[LocalCfg]\r\nExpirationDate=1-1-2000 00:00\r\n[Keep]\r\nk=v\r\n")) utf16 += {c, 0};
    sim::SetFile(kPolicies, utf16);
    ProtectionStatus* r = nullptr;
    EXPECT_EQ(Status(&r), 0);
    std::string expected = "\xFF\xFE";
    for (char c : std::string("[Keep]\r\nk=v\r\n")) expected += {c, 0};
    EXPECT_EQ(*sim::FileBytes(kPolicies), expected);
}

}  // namespace
}  // namespace zt
