// Behaviour of the system-action ports that both adapters must share: the
// same cases run against the simulated Windows natively and against Windows
// (Wine) in the Windows build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarv/platform/file.h"
#include "tarv/platform/handle.h"
#include "tarv/platform/module.h"
#include "tarv/platform/process.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/sync.h"
#include "tarv/platform/volume.h"

#ifndef _WIN32
#include "tarv/sim/calls.h"
#include "tarv/sim/volume.h"
#endif

namespace {

class SysActionPorts : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        sim::Reset();
        sim::AddVolume({u"C:\\", 3, u"NTFS", u"\\\\?\\Volume{c}\\", u"\\Device\\HarddiskVolume2", 1ull << 30});
#endif
    }
};

TEST_F(SysActionPorts, CommandLineSplitFollowsTheWindowsRules) {
    struct Case {
        const char16_t* line;
        std::vector<std::u16string> args;
    };
    for (const Case& c : {Case{u"\"C:\\Program Files\\x.exe\" /status JOVTREM",
                               {u"C:\\Program Files\\x.exe", u"/status", u"JOVTREM"}},
                          Case{u"x.exe  \"a b\"   c", {u"x.exe", u"a b", u"c"}},
                          Case{u"x.exe a\\\\\"b c\"", {u"x.exe", u"a\\b c"}},
                          Case{u"x.exe a\\\"b", {u"x.exe", u"a\"b"}},
                          Case{u"x.exe a\\b\\", {u"x.exe", u"a\\b\\"}},
                          Case{u"x.exe", {u"x.exe"}}}) {
        int argc = 0;
        char16_t** argv = plat::CommandLineToArgvW(c.line, &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::u16string> got(argv, argv + argc);
        plat::LocalFree(argv);
        EXPECT_EQ(got, c.args);
    }
}

TEST_F(SysActionPorts, ModuleFileNameThatDoesNotFitAnswersTheBufferSize) {
    char16_t path[260];
    uint32_t n = plat::GetModuleFileNameW(path, 260);
    ASSERT_GT(n, 3u);
    ASSERT_LT(n, 260u);
    char16_t small[3];
    EXPECT_EQ(plat::GetModuleFileNameW(small, 3), 3u);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInsufficientBuffer);
}

TEST_F(SysActionPorts, RegistryValuesWithViewsAndSizes) {
    const char16_t* key = u"SOFTWARE\\Vorna Security\\TarvPortTest";
    plat::RegKey* h = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExW(plat::kHkeyLocalMachine, key, plat::kRegOptionNonVolatile,
                                    plat::kKeyRead | plat::kKeyWrite | plat::kKeyWow64_32Key, &h, nullptr),
              0u);
    static const char16_t kText[] = u"C:\\Tarv";
    ASSERT_EQ(plat::RegSetValueExW(h, u"Path", plat::kRegSz, kText, sizeof kText), 0u);
    plat::RegCloseKey(h);

    ASSERT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, key, 0, plat::kKeyRead | plat::kKeyWow64_32Key, &h), 0u);
    uint32_t type = 0, size = 0;
    EXPECT_EQ(plat::RegQueryValueExW(h, u"Path", &type, nullptr, &size), 0u);
    EXPECT_EQ(size, sizeof kText);
    char16_t small[2];
    size = sizeof small;
    EXPECT_EQ(plat::RegQueryValueExW(h, u"Path", &type, small, &size), plat::kErrorMoreData);
    EXPECT_EQ(size, sizeof kText);
    char16_t buffer[32] = {};
    size = sizeof buffer;
    EXPECT_EQ(plat::RegQueryValueExW(h, u"Path", &type, buffer, &size), 0u);
    EXPECT_EQ(type, plat::kRegSz);
    EXPECT_EQ(std::u16string(buffer), kText);
    EXPECT_EQ(plat::RegQueryValueExW(h, u"Missing", &type, buffer, &size), plat::kErrorFileNotFound);
    plat::RegCloseKey(h);

#if !defined(_WIN32) || defined(_WIN64)
    // A 64-bit program sees the 32-bit view's key under Wow6432Node only.
    EXPECT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, key, 0, plat::kKeyRead | plat::kKeyWow64_64Key, &h),
              plat::kErrorFileNotFound);
    ASSERT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\Wow6432Node\\Vorna Security\\TarvPortTest", 0,
                                  plat::kKeyRead | plat::kKeyWow64_64Key, &h),
              0u);
    plat::RegCloseKey(h);
#endif
}

// A key handle may do only what it was opened for; generic rights map onto
// the key's own.
TEST_F(SysActionPorts, KeyValueOperationsNeedTheRightTheKeyWasOpenedWith) {
    const char16_t* key = u"SOFTWARE\\Vorna Security\\TarvPortAccess";
    static const char16_t kText[] = u"x";
    plat::RegKey* h = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExW(plat::kHkeyLocalMachine, key, plat::kRegOptionNonVolatile,
                                    plat::kKeyRead | plat::kKeyWrite, &h, nullptr),
              0u);
    ASSERT_EQ(plat::RegSetValueExW(h, u"Value", plat::kRegSz, kText, sizeof kText), 0u);
    plat::RegCloseKey(h);

    struct Case {
        uint32_t access;
        uint32_t query, set;  // what RegQueryValueExW and RegSetValueExW answer
    };
    for (const Case& c : {Case{plat::kKeyRead, 0, plat::kErrorAccessDenied},
                          Case{plat::kKeyWrite, plat::kErrorAccessDenied, 0},
                          Case{plat::kKeyRead | plat::kKeyWrite, 0, 0},
                          Case{plat::kKeyQueryValue, 0, plat::kErrorAccessDenied},
                          Case{plat::kKeySetValue, plat::kErrorAccessDenied, 0},
                          Case{plat::kGenericRead, 0, plat::kErrorAccessDenied},
                          Case{plat::kGenericWrite, plat::kErrorAccessDenied, 0}}) {
        ASSERT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, key, 0, c.access, &h), 0u) << std::hex << c.access;
        uint32_t type = 0, size = 0;
        EXPECT_EQ(plat::RegQueryValueExW(h, u"Value", &type, nullptr, &size), c.query) << std::hex << c.access;
        EXPECT_EQ(plat::RegSetValueExW(h, u"Value", plat::kRegSz, kText, sizeof kText), c.set)
            << std::hex << c.access;
        plat::RegCloseKey(h);
    }
}

TEST_F(SysActionPorts, TokenOpenedWithoutTheAdjustRightCannotAdjustPrivileges) {
    plat::Luid luid{};
    ASSERT_TRUE(plat::LookupPrivilegeValueW(u"SeDebugPrivilege", &luid));
    plat::Handle token = nullptr;
    ASSERT_TRUE(plat::OpenProcessToken(plat::kTokenQuery, &token));
    EXPECT_FALSE(plat::AdjustTokenPrivileges(token, luid, 0));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    plat::CloseHandle(token);

    ASSERT_TRUE(plat::OpenProcessToken(plat::kTokenQuery | plat::kTokenAdjustPrivileges, &token));
    EXPECT_TRUE(plat::AdjustTokenPrivileges(token, luid, 0));
    plat::CloseHandle(token);
}

TEST_F(SysActionPorts, DriveStringsAnswerTheSizeNeededThenTheLength) {
    uint32_t needed = plat::GetLogicalDriveStringsW(0, nullptr);
    ASSERT_GT(needed, 0u);
    std::vector<char16_t> buffer(needed);
    uint32_t n = plat::GetLogicalDriveStringsW(needed, buffer.data());
    EXPECT_EQ(n, needed - 1);
    EXPECT_EQ(buffer[n], u'\0');
    EXPECT_EQ(buffer[n - 1], u'\0');
    EXPECT_EQ(std::u16string(buffer.data()).size(), 3u);  // "C:\"
}

TEST_F(SysActionPorts, MissingPipeAndModuleFailWithTheirCodes) {
    plat::Handle h = plat::CreateFileW(u"\\\\.\\pipe\\tarv-port-test-none", plat::kGenericWrite, 0, plat::kOpenExisting,
                                       plat::kSecuritySqosPresent | plat::kSecurityIdentification);
    EXPECT_EQ(h, plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_EQ(plat::LoadLibraryExW(u"C:\\nowhere\\none.dll", plat::kLoadWithAlteredSearchPath), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorModNotFound);
}

}  // namespace
