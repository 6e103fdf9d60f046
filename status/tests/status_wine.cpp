// The real ZelkDiag.dll under Wine, driven by a caller of our own that binds
// its exports by name, against the stand-in agent libraries and Windows' own
// registry, files, profile functions and OLE automation.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tarv/platform/module.h>
#include <tarv/standins/qormuid_control.h>
#include <tarv/standins/status_host.h>
#include <tarv/standins/zutalloc_control.h>

#include "../src/zelk.h"
#include "values.h"

namespace zt {
namespace {

std::u16string U(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The folder of this program, where the DLLs lie.
std::u16string Folder() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\') --n;
    path[n - 1] = 0;
    return U(path);
}

void SetText(const wchar_t* name, const std::u16string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(kSetup), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD((value.size() + 1) * 2));
    ::RegCloseKey(key);
}

template <class T>
T At(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

class StatusUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = Folder();
        works_ = folder_ + u"\\ZelkWorks";
        cache_ = works_ + u"\\Diagnostic.ini";
        policies_ = works_ + u"\\Policies.ini";
        ::CreateDirectoryW(W(works_), nullptr);
        ::DeleteFileW(W(cache_));
        ::DeleteFileW(W(policies_));
        SetText(L"Path", folder_);
        SetText(L"Normal", u"08.0.22.25");
        ZelkUtil_Test_Reset();
        ZUTALLOC_Test_Reset();
        QORMuid_Test_Set(u"MUID-STANDIN-0001", 1);
        blocks_ = ZUTALLOC_Test_LiveBlocks();
        objects_ = ZelkUtil_Test_LiveObjects();
        ASSERT_TRUE(host.Load(folder_ + u"\\ZelkDiag.dll"));
    }
    void TearDown() override {
        while (initialised_ && host.finalize() == 0) {
        }
        host.Unload();
        const uint32_t faults = ZelkUtil_Test_Faults();
        ZelkUtil_Test_Reset();
        EXPECT_EQ(ZelkUtil_Test_LiveObjects(), objects_);
        EXPECT_EQ(ZUTALLOC_Test_LiveBlocks(), blocks_);
        EXPECT_EQ(ZUTALLOC_Test_Faults(), 0u);
        EXPECT_EQ(faults, 0u);
        ::DeleteFileW(W(cache_));
        ::DeleteFileW(W(policies_));
        ::RemoveDirectoryW(W(works_));
    }
    void Initialise() {
        ASSERT_EQ(host.initialize(1), 0);
        initialised_ = true;
    }
    static bool Early() { return ::GetTickCount() < 300000; }  // Windows XP has no GetTickCount64 to ask

    standin::StatusHost host;
    std::u16string folder_, works_, cache_, policies_;
    bool initialised_ = false;
    int32_t blocks_ = 0, objects_ = 0;
};

// On the 32-bit machine a count of 24-byte elements wraps its size at
// 0x0AAAAAAB: the plug-in refuses it before the agent's allocator sees it.
TEST_F(StatusUnderWine, ACountWhoseBytesWrapNeverReachesTheAllocator) {
    const size_t logged = std::strlen(ZUTALLOC_Test_Calls());
    EXPECT_EQ(zelk::Calloc<zelk::SigFileEntry>(SIZE_MAX / sizeof(zelk::SigFileEntry) + 1), nullptr);
    EXPECT_EQ(std::string(ZUTALLOC_Test_Calls() + logged).find("Qcalloc"), std::string::npos);
}

TEST_F(StatusUnderWine, TheExportsAnswerAsTheirContractSays) {
    uint32_t low = 7, high = 7;
    EXPECT_EQ(host.getPluginRevisions(nullptr, &high), 3);
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(host.getPluginRevisions(&low, &high), 0);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 9u);
    zelk::ProtectionStatus* record = nullptr;
    zelk::ConnectivityStatus* connectivity = nullptr;
    EXPECT_EQ(host.getProtectionStatus(&record), 5);
    EXPECT_EQ(host.resetCommStats(), 5);
    EXPECT_EQ(host.getConnectivity(&connectivity), 5);
    EXPECT_EQ(host.freeProtectionStatus(nullptr), 5);
    EXPECT_EQ(host.initialize(0), 3);
    EXPECT_EQ(host.initialize(10), 3);
    EXPECT_EQ(host.finalize(), 5);
    ASSERT_EQ(host.initialize(1), 0);
    EXPECT_EQ(host.initialize(10), 0);
    EXPECT_EQ(host.freeProtectionStatus(nullptr), 3);
    EXPECT_EQ(host.getProtectionStatus(nullptr), 3);
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_EQ(host.finalize(), 5);
    EXPECT_EQ(host.resetCommStats(), 5);
    // Without a manager: initialised all the same, and 11 for the data calls.
    ZelkUtil_Test_FailCreate(1, static_cast<plat::HResult>(0x80004005u));
    Initialise();
    EXPECT_EQ(host.resetCommStats(), 11);
    EXPECT_EQ(host.getConnectivity(&connectivity), 11);
    ASSERT_NE(connectivity, nullptr);
    EXPECT_EQ(host.freeConnectivity(connectivity), 0);
}

TEST_F(StatusUnderWine, TheHostReadsTheRecordByByteOffset) {
    HealthyAgent();
    Config(0x4009079, Bool(true));
    const uint32_t kinds[] = {0x2001};
    const zelk::SystemTime dates[] = {{2024, 5, 3, 2, 1, 0, 0, 0}};
    ZelkUtil_Test_SetSigFiles(1, kinds, dates);
    Config(0x4004003, Ui4(uint32_t(kSigFileTime >> 32)));
    Config(0x4004002, Ui4(uint32_t(kSigFileTime)));
    Item(5, 10);  // anti-virus not running but switched on
    Collection query, ops, stats;
    query.Put(u"SuccessCount", Ui4(7)).Put(u"TotalBytes", Ui8(1ull << 40)).Put(u"LastErrorDateTime", Date(45001.5));
    ops.Put(u"Query", query.Value());
    stats.Put(u"Pervin", ops.Value());
    Properties data;
    data.Put(u"Stats", stats.Value());
    plat::Variant answer = data.Value();
    ZelkUtil_Test_SetResponse(0x100026, u"get", &answer, 0);
    plat::ScopedVariant path;
    Config(0x3085007, Bool(true));
    Config(0x402A001, Text(path, u"C:\\Index"));
    Config(0x402A002, Ui4(500));
    Config(0x402A007, Ui4(10));
    Config(0x402A00C, Bool(true));
    Initialise();
    zelk::ProtectionStatus* record = nullptr;
    const int32_t result = host.getProtectionStatus(&record);
    ASSERT_NE(record, nullptr);
    if (Early()) {
        EXPECT_EQ(result, 2009);
    } else {
        ASSERT_EQ(result, 0);
        const void* raw = record;
        EXPECT_EQ(ZUTALLOC_Test_BlockSize(raw), 380);
        EXPECT_STREQ(static_cast<const char*>(raw), "ZKC");
        EXPECT_STREQ(static_cast<const char*>(raw) + 256, "8.0.22.25");
        EXPECT_EQ(At<uint8_t>(raw, 276), 0);
        EXPECT_EQ(At<uint16_t>(raw, 278), 2024);
        EXPECT_EQ(At<uint16_t>(raw, 280), 1);
        EXPECT_EQ(At<uint32_t>(raw, 296), 12u);
        EXPECT_STREQ(static_cast<const char*>(raw) + 304, "MUID-STANDIN-0001");
        EXPECT_EQ(At<uint32_t>(raw, 344), 1u);
        EXPECT_EQ(At<uint32_t>(raw, 368), 10u);
        EXPECT_EQ(At<uint8_t>(raw, 376), 1);
        const auto* entries = reinterpret_cast<const char*>(uintptr_t(At<uint32_t>(raw, 300)));
        EXPECT_EQ(ZUTALLOC_Test_BlockSize(entries), 17 * 16);
        EXPECT_EQ(At<int32_t>(entries, 0), 2);                // anti-virus first
        EXPECT_EQ(At<uint32_t>(entries, 8), 0x00010001u);     // installed, not started, activated, not coherent
        const auto* extras = reinterpret_cast<const char*>(uintptr_t(At<uint32_t>(raw, 352)));
        EXPECT_EQ(At<int32_t>(extras, 3 * 12), 0x4000);       // Telsing, with its mode block
        EXPECT_NE(At<uint32_t>(extras, 3 * 12 + 8), 0u);
        const auto* files = reinterpret_cast<const char*>(uintptr_t(At<uint32_t>(raw, 348)));
        EXPECT_EQ(At<int32_t>(files, 0), 2);
        EXPECT_EQ(At<int32_t>(files, 4), 1);
        EXPECT_EQ(At<uint16_t>(files, 8), 2024);
        const auto* status = reinterpret_cast<const char*>(uintptr_t(At<uint32_t>(raw, 372)));
        EXPECT_EQ(At<int32_t>(status, 9 * 8), 9);
        EXPECT_EQ(At<uint32_t>(raw, 356), 1u);
        const auto* stat = reinterpret_cast<const char*>(uintptr_t(At<uint32_t>(raw, 360)));
        EXPECT_EQ(ZUTALLOC_Test_BlockSize(stat), 64);
        EXPECT_EQ(At<int32_t>(stat, 0), 0);
        EXPECT_EQ(At<uint16_t>(stat, 8), 2023);   // LastErrorDate
        EXPECT_EQ(At<uint16_t>(stat, 8 + 6), 16);  // its day
        EXPECT_EQ(At<uint16_t>(stat, 8 + 8), 12);  // its hour
        EXPECT_EQ(At<uint32_t>(stat, 40), 7u);
        EXPECT_EQ(At<uint64_t>(stat, 48), 1ull << 40);
        const auto* index = reinterpret_cast<const char*>(uintptr_t(At<uint32_t>(raw, 364)));
        EXPECT_EQ(ZUTALLOC_Test_BlockSize(index), 1096);
        EXPECT_STREQ(index, "C:\\Index");
        EXPECT_EQ(At<uint32_t>(index, 1044), 500u);
        EXPECT_EQ(At<uint32_t>(index, 1048), 10u);
        EXPECT_EQ(At<int32_t>(index, 1088), 1);
    }
    const int32_t before = ZUTALLOC_Test_LiveBlocks();
    EXPECT_EQ(host.freeProtectionStatus(record), 0);
    EXPECT_LT(ZUTALLOC_Test_LiveBlocks(), before);
}

TEST_F(StatusUnderWine, TheCacheWrittenByAGoodCallIsReadBackFieldForField) {
    if (Early()) GTEST_SKIP() << "the system started less than five minutes ago";
    HealthyAgent();
    Item(19, 37, 0);
    Config(0x4004003, Ui4(uint32_t(kSigFileTime >> 32)));
    Config(0x4004002, Ui4(uint32_t(kSigFileTime)));
    Initialise();
    zelk::ProtectionStatus* live = nullptr;
    ASSERT_EQ(host.getProtectionStatus(&live), 0);
    ASSERT_NE(::GetFileAttributesW(W(cache_)), INVALID_FILE_ATTRIBUTES);
    // The real profile functions read what the plug-in wrote.
    EXPECT_EQ(::GetPrivateProfileIntW(L"PROTECTION_STATUS", L"Count", -1, W(cache_)), live->ProtectionCount);
    wchar_t text[64];
    ::GetPrivateProfileStringW(L"COMMON", L"MUID", L"", text, 64, W(cache_));
    EXPECT_EQ(U(text), u"MUID-STANDIN-0001");
    SYSTEMTIME st{};
    ASSERT_TRUE(::GetPrivateProfileStructW(L"COMMON", L"LastSigDate", &st, sizeof st, W(cache_)));
    EXPECT_EQ(st.wYear, 2024);

    // The data objects gone: the main service is not installed here, the
    // updater neither, so the cached record comes back marked.
    ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1);
    zelk::ProtectionStatus* cached = nullptr;
    ASSERT_EQ(host.getProtectionStatus(&cached), 2005);
    EXPECT_STREQ(cached->ProductID, live->ProductID);
    EXPECT_STREQ(cached->ProductVersion, live->ProductVersion);
    EXPECT_STREQ(cached->MUID, live->MUID);
    EXPECT_EQ(std::memcmp(&cached->LastSigDate, &live->LastSigDate, 16), 0);
    ASSERT_EQ(cached->ProtectionCount, live->ProtectionCount);
    for (uint32_t i = 0; i < live->ProtectionCount; ++i) {
        zelk::ProtectionEntry expected = live->Protections[i];
        if (expected.Activated) {
            expected.Installed = 1;
            expected.Started = 0;
            expected.Activated = 0;
            expected.Coherence = expected.ProtectionID == 0x80000;
            expected.Requirements = 0;
        }
        EXPECT_EQ(std::memcmp(&cached->Protections[i], &expected, sizeof expected), 0) << i;
        EXPECT_EQ(cached->ProtectionExtras[i].Error, live->ProtectionExtras[i].Error);
        EXPECT_EQ(bool(cached->ProtectionExtras[i].Value), bool(live->ProtectionExtras[i].Value));
    }
    ASSERT_EQ(cached->CommStatusCount, live->CommStatusCount);
    EXPECT_EQ(std::memcmp(cached->CommStatus.get(), live->CommStatus.get(), 8 * live->CommStatusCount), 0);
    EXPECT_EQ(host.freeProtectionStatus(cached), 0);  // handed out with a non-zero result
    EXPECT_EQ(host.freeProtectionStatus(live), 0);
}

TEST_F(StatusUnderWine, ADateWithADamagedChecksumLeavesItsField) {
    if (Early()) GTEST_SKIP() << "the system started less than five minutes ago";
    HealthyAgent();
    Config(0x4004003, Ui4(uint32_t(kSigFileTime >> 32)));
    Config(0x4004002, Ui4(uint32_t(kSigFileTime)));
    Initialise();
    zelk::ProtectionStatus* live = nullptr;
    ASSERT_EQ(host.getProtectionStatus(&live), 0);
    ASSERT_EQ(live->LastSigDate.wYear, 2024);
    EXPECT_EQ(host.freeProtectionStatus(live), 0);
    // The last digit of the checksum changed: Windows' reader finds the
    // damage only after the date's bytes went into its buffer.
    wchar_t text[64];
    ASSERT_EQ(::GetPrivateProfileStringW(L"COMMON", L"LastSigDate", L"", text, 64, W(cache_)), 34u);
    text[33] = text[33] == L'0' ? L'1' : L'0';
    ASSERT_TRUE(::WritePrivateProfileStringW(L"COMMON", L"LastSigDate", text, W(cache_)));
    SYSTEMTIME st{};
    ASSERT_FALSE(::GetPrivateProfileStructW(L"COMMON", L"LastSigDate", &st, sizeof st, W(cache_)));
    ASSERT_EQ(st.wYear, 2024) << "this Windows leaves the buffer alone: the case does not arise";

    ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1);
    zelk::ProtectionStatus* cached = nullptr;
    ASSERT_EQ(host.getProtectionStatus(&cached), 2005);
    const zelk::SystemTime unchanged{};
    EXPECT_EQ(std::memcmp(&cached->LastSigDate, &unchanged, sizeof unchanged), 0) << "a damaged date was taken";
    EXPECT_EQ(host.freeProtectionStatus(cached), 0);
}

TEST_F(StatusUnderWine, TheCacheIsWhatTheProfileFunctionsWouldHaveWritten) {
    if (Early()) GTEST_SKIP() << "the system started less than five minutes ago";
    HealthyAgent();
    Initialise();
    zelk::ProtectionStatus* live = nullptr;
    ASSERT_EQ(host.getProtectionStatus(&live), 0);
    EXPECT_EQ(host.freeProtectionStatus(live), 0);
    // Replay every key, in order, through WritePrivateProfileStringW.
    const std::u16string replay = works_ + u"\\Replay.ini";
    ::DeleteFileW(W(replay));
    wchar_t sections[4096];
    DWORD n = ::GetPrivateProfileSectionNamesW(sections, 4096, W(cache_));
    ASSERT_GT(n, 0u);
    for (const wchar_t* s = sections; *s; s += wcslen(s) + 1) {
        wchar_t pairs[32768];
        ::GetPrivateProfileSectionW(s, pairs, 32768, W(cache_));
        for (const wchar_t* p = pairs; *p; p += wcslen(p) + 1) {
            std::wstring pair(p);
            const size_t eq = pair.find(L'=');
            ::WritePrivateProfileStringW(s, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), W(replay));
        }
    }
    auto bytes = [](const std::u16string& file) {
        std::string out;
        HANDLE h = ::CreateFileW(W(file), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        char buf[4096];
        DWORD got = 0;
        while (h != INVALID_HANDLE_VALUE && ::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        return out;
    };
    EXPECT_EQ(bytes(cache_), bytes(replay));
    ::DeleteFileW(W(replay));
}

TEST_F(StatusUnderWine, APolicyIsInForceUntilItsDate) {
    if (Early()) GTEST_SKIP() << "the system started less than five minutes ago";
    HealthyAgent();
    Initialise();
    struct Case {
        const wchar_t* date;
        int32_t result;
        bool kept;
    } cases[] = {{L"31-12-2099 23:59", 2007, true}, {L"30-02-2099 10:00", 0, true}, {L"1-1-2000 00:00", 0, false}};
    for (const Case& k : cases) {
        ::WritePrivateProfileStringW(L"LocalCfg", L"ExpirationDate", k.date, W(policies_));
        zelk::ProtectionStatus* r = nullptr;
        EXPECT_EQ(host.getProtectionStatus(&r), k.result) << k.date;
        EXPECT_EQ(host.freeProtectionStatus(r), 0);
        wchar_t text[64];
        ::GetPrivateProfileStringW(L"LocalCfg", L"ExpirationDate", L"", text, 64, W(policies_));
        EXPECT_EQ(text[0] != 0, k.kept) << k.date;
    }
}

}  // namespace
}  // namespace zt
