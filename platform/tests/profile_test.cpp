// Profile files: the same cases run against the simulation natively and
// against the real profile functions under Wine, so the simulation answers
// what Windows answers.
#include <gtest/gtest.h>

#include <string>

#include "tarv/platform/file.h"
#include "tarv/platform/filesystem.h"
#include "tarv/platform/handle.h"
#include "tarv/platform/profile.h"
#include "tarv/platform/sync.h"
#include "tarv/platform/systemtime.h"
#include "tarv/platform/wintypes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "tarv/sim/calls.h"
#include "tarv/sim/codepage.h"
#include "tarv/sim/filesystem.h"
#endif

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(_WIN32)
        sim::Reset();
#endif
        folder_ = u"C:\\tarv-profile-test";
        plat::CreateDirectoryW(folder_.c_str());
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        file_ = folder_ + u"\\" + std::u16string(name, name + std::char_traits<char>::length(name)) + u".ini";
        plat::DeleteFileW(file_.c_str());
    }
    void TearDown() override { plat::DeleteFileW(file_.c_str()); }

    const char16_t* F() const { return file_.c_str(); }

    std::string Bytes() const {
#if defined(_WIN32)
        std::string out;
        HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(F()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "(none)";
        char buf[4096];
        DWORD n = 0;
        while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        ::CloseHandle(h);
        return out;
#else
        auto bytes = sim::FileBytes(file_);
        return bytes ? *bytes : "(none)";
#endif
    }
    void Put(const std::string& bytes) {
#if defined(_WIN32)
        HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(F()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                 nullptr);
        DWORD n = 0;
        ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
        ::CloseHandle(h);
#else
        sim::SetFile(file_, bytes);
#endif
    }
    std::u16string Get(const char16_t* section, const char16_t* key, const char16_t* def = u"",
                       uint32_t size = 256, uint32_t* answered = nullptr) {
        char16_t buf[512] = {};
        uint32_t n = plat::GetPrivateProfileStringW(section, key, def, buf, size, F());
        if (answered) *answered = n;
        return std::u16string(buf, n);
    }
    bool Set(const char16_t* section, const char16_t* key, const char16_t* value) {
        return plat::WritePrivateProfileStringW(section, key, value, F());
    }

    std::u16string folder_;
    std::u16string file_;
};

TEST_F(ProfileTest, WritesSectionsAndKeysInTheirPlaces) {
    ASSERT_TRUE(Set(u"COMMON", u"A", u"1"));
    ASSERT_TRUE(Set(u"COMMON", u"B", u"  two  "));
    ASSERT_TRUE(Set(u"SEC2", u"C", u"3"));
    ASSERT_TRUE(Set(u"COMMON", u"D", u"4"));
    ASSERT_TRUE(Set(u"common", u"a", u"11"));  // replaced in place, spelling kept
    EXPECT_EQ(Bytes(), "[COMMON]\r\nA=11\r\nB=two\r\nD=4\r\n[SEC2]\r\nC=3\r\n");
}

TEST_F(ProfileTest, RemovesAKeyOrAWholeSection) {
    Set(u"S1", u"A", u"1");
    Set(u"S1", u"B", u"2");
    Set(u"S2", u"C", u"3");
    Set(u"S3", u"D", u"4");
    ASSERT_TRUE(Set(u"S1", u"A", nullptr));
    ASSERT_TRUE(Set(u"s2", nullptr, nullptr));
    EXPECT_EQ(Bytes(), "[S1]\r\nB=2\r\n[S3]\r\nD=4\r\n");
    EXPECT_EQ(Get(u"S2", u"C", u"gone"), u"gone");
}

TEST_F(ProfileTest, ReadsValuesAsWindowsDoes) {
    Put("[Sec]\r\nplain=value\r\nquoted=\"in quotes\"\r\nsingle='one'\r\nhalf=\"open\r\n"
        "padded =   spaced out   \r\nempty=\r\n[Other]\r\nplain=other\r\n");
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* def;
        const char16_t* expected;
    } cases[] = {
        {u"Sec", u"plain", u"", u"value"},
        {u"SEC", u"PLAIN", u"", u"value"},
        {u"Sec", u"quoted", u"", u"in quotes"},
        {u"Sec", u"single", u"", u"one"},
        {u"Sec", u"half", u"", u"\"open"},
        {u"Sec", u"padded", u"", u"spaced out"},
        {u"Sec", u"empty", u"def", u""},
        {u"Sec", u"missing", u"fallback  ", u"fallback"},
        {u"Nope", u"plain", u"x", u"x"},
        {u"Other", u"plain", u"", u"other"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Get(cases[i].section, cases[i].key, cases[i].def), cases[i].expected) << "case " << i;
}

TEST_F(ProfileTest, CutsALongValueAndAnswersSizeMinusOne) {
    Set(u"S", u"K", u"abcdefghij");
    uint32_t n = 0;
    EXPECT_EQ(Get(u"S", u"K", u"", 8, &n), u"abcdefg");
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(Get(u"S", u"K", u"", 11, &n), u"abcdefghij");
    EXPECT_EQ(n, 10u);
}

TEST_F(ProfileTest, AMissingFileGivesTheDefault) {
    EXPECT_EQ(Get(u"S", u"K", u"dflt"), u"dflt");
    EXPECT_EQ(plat::GetPrivateProfileIntW(u"S", u"K", -1, F()), 0xFFFFFFFFu);
}

TEST_F(ProfileTest, ReadsNumbersAsWindowsDoes) {
    Put("[N]\r\nneg=-5\r\nhex=0x10\r\nempty=\r\nsuffix=12abc\r\nplus=  +7\r\nword=abc\r\nmax=4294967295\r\n");
    struct Case {
        const char16_t* key;
        uint32_t expected;
    } cases[] = {{u"neg", uint32_t(-5)}, {u"hex", 16}, {u"empty", 9}, {u"suffix", 12}, {u"plus", 7},
                 {u"word", 0}, {u"max", 0xFFFFFFFFu}, {u"missing", 9}};
    for (const Case& c : cases)
        EXPECT_EQ(plat::GetPrivateProfileIntW(u"N", c.key, 9, F()), c.expected) << std::string(c.key, c.key + 1);
}

TEST_F(ProfileTest, StructuresCarryTheirBytesAndAChecksum) {
    const plat::SystemTime st{1990, 1, 1, 1, 0, 0, 0, 0};
    ASSERT_TRUE(plat::WritePrivateProfileStructW(u"T", u"When", &st, sizeof st, F()));
    EXPECT_EQ(Get(u"T", u"When"), u"C6070100010001000000000000000000D0");
    plat::SystemTime back{};
    ASSERT_TRUE(plat::GetPrivateProfileStructW(u"T", u"When", &back, sizeof back, F()));
    EXPECT_EQ(back.wYear, 1990);
    EXPECT_EQ(back.wDayOfWeek, 1);

    Set(u"T", u"Lower", u"c6070100010001000000000000000000d0");
    EXPECT_TRUE(plat::GetPrivateProfileStructW(u"T", u"Lower", &back, sizeof back, F()));
    for (const char16_t* bad : {u"C6070100010001000000000000000000D1", u"C6070100010001000000000000000000",
                                u"Z6070100010001000000000000000000D0"}) {
        Set(u"T", u"Bad", bad);
        EXPECT_FALSE(plat::GetPrivateProfileStructW(u"T", u"Bad", &back, sizeof back, F()))
            << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    }
    EXPECT_FALSE(plat::GetPrivateProfileStructW(u"T", u"Missing", &back, sizeof back, F()));

    // A damaged checksum is found only after the bytes went into the
    // caller's buffer, as Wine's kernel32 reads it; a value too short for
    // the structure and its checksum writes nothing.
    struct Damaged {
        const char16_t* value;
        uint16_t year;  // what the buffer holds afterwards
    };
    const Damaged damaged[] = {{u"C6070100010001000000000000000000D1", 1990},
                               {u"C6070100010001000000000000000000D", 0xEEEE}};
    for (const Damaged& d : damaged) {
        Set(u"T", u"Damaged", d.value);
        plat::SystemTime into{0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        EXPECT_FALSE(plat::GetPrivateProfileStructW(u"T", u"Damaged", &into, sizeof into, F()));
        EXPECT_EQ(into.wYear, d.year) << std::string(d.value, d.value + std::char_traits<char16_t>::length(d.value));
    }
}

TEST_F(ProfileTest, AFileTheFunctionsCreateIsInTheAnsiCodePage) {
    Set(u"S", u"K", u"\u00e9\u4e2d");
    EXPECT_EQ(Bytes(), "[S]\r\nK=\xE9?\r\n");
}

TEST_F(ProfileTest, AUtf16FileIsReadAndRewrittenAsUtf16) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[LocalCfg]\r\nExpirationDate=1-1-2000 00:00\r\n[Keep]\r\nk=v\r\n")) utf16 += {c, 0};
    Put(utf16);
    EXPECT_EQ(Get(u"LocalCfg", u"ExpirationDate"), u"1-1-2000 00:00");
    ASSERT_TRUE(Set(u"LocalCfg", nullptr, nullptr));
    std::string expected = "\xFF\xFE";
    for (char c : std::string("[Keep]\r\nk=v\r\n")) expected += {c, 0};
    EXPECT_EQ(Bytes(), expected);
}

TEST_F(ProfileTest, AValueWithLineBreaksIsWrittenAsItStands) {
    // Why every writer of untrusted text into a profile file must clean it.
    Set(u"S", u"K", u"x\r\n[Planted]\r\nk=v");
    EXPECT_EQ(Get(u"Planted", u"k"), u"v");
}

TEST_F(ProfileTest, WritingIntoAMissingFolderFailsAndMakesNothing) {
    const std::u16string missing = folder_ + u"\\no-such-folder\\x.ini";
    EXPECT_FALSE(plat::WritePrivateProfileStringW(u"S", u"K", u"V", missing.c_str()));
    EXPECT_EQ(plat::GetFileAttributesW(missing.c_str()), plat::kInvalidFileAttributes);
}

TEST_F(ProfileTest, ListsTheKeysOfASection) {
    Put("[S]\r\none=1\r\ntwo=2\r\n[T]\r\nthree=3\r\n");
    char16_t buf[64];
    uint32_t n = plat::GetPrivateProfileStringW(u"S", nullptr, u"", buf, 64, F());
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(std::u16string(buf, n + 1), std::u16string(u"one\0two\0\0", 9));
}

class FileSystemTest : public ProfileTest {};

TEST_F(FileSystemTest, MoveReplacesOnlyWhenAsked) {
    const std::u16string other = folder_ + u"\\other.ini";
    plat::DeleteFileW(other.c_str());
    Set(u"S", u"K", u"new");
    plat::WritePrivateProfileStringW(u"S", u"K", u"old", other.c_str());
    EXPECT_FALSE(plat::MoveFileExW(F(), other.c_str(), 0));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
    ASSERT_TRUE(plat::MoveFileExW(F(), other.c_str(), plat::kMovefileReplaceExisting | plat::kMovefileWriteThrough));
    EXPECT_EQ(plat::GetFileAttributesW(F()), plat::kInvalidFileAttributes);
    char16_t buf[16];
    plat::GetPrivateProfileStringW(u"S", u"K", u"", buf, 16, other.c_str());
    EXPECT_EQ(std::u16string(buf), u"new");
    EXPECT_TRUE(plat::DeleteFileW(other.c_str()));
    EXPECT_FALSE(plat::DeleteFileW(other.c_str()));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
}

TEST_F(FileSystemTest, FoldersAreCreatedOneLevelAtATime) {
    const std::u16string deep = folder_ + u"\\a\\b";
    EXPECT_FALSE(plat::CreateDirectoryW(deep.c_str()));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
    const std::u16string one = folder_ + u"\\a";
    ASSERT_TRUE(plat::CreateDirectoryW(one.c_str()) || plat::GetLastError() == plat::kErrorAlreadyExists);
    EXPECT_NE(plat::GetFileAttributesW(one.c_str()) & plat::kFileAttributeDirectory, 0u);
#if defined(_WIN32)
    ::RemoveDirectoryW(reinterpret_cast<const wchar_t*>(one.c_str()));
#endif
}

TEST_F(FileSystemTest, AFileIsWrittenAndReadThroughItsHandle) {
    plat::Handle h = plat::CreateFileW(F(), plat::kGenericWrite, 0, plat::kCreateAlways, plat::kFileAttributeNormal);
    ASSERT_NE(h, plat::kInvalidHandle);
    uint32_t n = 0;
    EXPECT_TRUE(plat::WriteFile(h, "[S]\r\n", 5, &n));
    EXPECT_TRUE(plat::WriteFile(h, "K=V\r\n", 5, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(plat::FlushFileBuffers(h));
    EXPECT_TRUE(plat::CloseHandle(h));
    EXPECT_EQ(Bytes(), "[S]\r\nK=V\r\n");
    EXPECT_EQ(Get(u"S", u"K"), u"V");
    // Created anew: the old bytes go.
    h = plat::CreateFileW(F(), plat::kGenericWrite, 0, plat::kCreateAlways, plat::kFileAttributeNormal);
    ASSERT_NE(h, plat::kInvalidHandle);
    plat::CloseHandle(h);
    EXPECT_EQ(Bytes(), "");
    h = plat::CreateFileW(F(), plat::kGenericRead, 0, plat::kOpenExisting, 0);
    char buf[8];
    EXPECT_TRUE(plat::ReadFile(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    plat::CloseHandle(h);
    const std::u16string missing = folder_ + u"\\no-such-folder\\x.ini";
    EXPECT_EQ(plat::CreateFileW(missing.c_str(), plat::kGenericWrite, 0, plat::kCreateAlways, 0), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
}

TEST(SystemTimeTest, ConvertsFileTimes) {
    struct Case {
        uint64_t fileTime;
        plat::SystemTime expected;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {125911584000000000ull, {2000, 1, 6, 1, 0, 0, 0, 0}},
        {125962560000000000ull + 863990010000ull, {2000, 2, 2, 29, 23, 59, 59, 1}},
        {133485408000000000ull, {2024, 1, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        plat::FileTime ft{uint32_t(c.fileTime), uint32_t(c.fileTime >> 32)};
        plat::SystemTime st{};
        ASSERT_TRUE(plat::FileTimeToSystemTime(&ft, &st)) << c.fileTime;
        EXPECT_EQ(st.wYear, c.expected.wYear) << c.fileTime;
        EXPECT_EQ(st.wMonth, c.expected.wMonth) << c.fileTime;
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek) << c.fileTime;
        EXPECT_EQ(st.wDay, c.expected.wDay) << c.fileTime;
        EXPECT_EQ(st.wHour, c.expected.wHour) << c.fileTime;
        EXPECT_EQ(st.wMinute, c.expected.wMinute) << c.fileTime;
        EXPECT_EQ(st.wSecond, c.expected.wSecond) << c.fileTime;
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds) << c.fileTime;
    }
    plat::FileTime top{0, 0x80000000u};
    plat::SystemTime st{};
    EXPECT_FALSE(plat::FileTimeToSystemTime(&top, &st));
}

}  // namespace
