// Files held open, copies, protected folders, calendar validation, known
// folders, the environment, this process's counters and the performance
// counter: the same cases run against the simulation natively and against
// Windows under Wine, so the simulation answers what Windows answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarv/platform/clock.h"
#include "tarv/platform/file.h"
#include "tarv/platform/filesystem.h"
#include "tarv/platform/folders.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/process.h"
#include "tarv/platform/processinfo.h"
#include "tarv/platform/registry.h"
#include "tarv/platform/sync.h"
#include "tarv/platform/systemtime.h"

#include "files_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "tarv/sim/calls.h"
#include "tarv/sim/clock.h"
#include "tarv/sim/filesystem.h"
#include "tarv/sim/folders.h"
#include "tarv/sim/process.h"
#include "tarv/sim/processinfo.h"
#include "tarv/sim/registry.h"
#include "tarv/sim/thread.h"
#endif

namespace {

constexpr char16_t kProtected[] = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";


TEST_F(FilesTest, AFileReadInPiecesGivesItsBytesThenAnEmptyRead) {
    Put("a.bin", std::string("line one\r\nline two\0end", 23));
    EXPECT_EQ(Read("a.bin"), std::string("line one\r\nline two\0end", 23));
    plat::SetLastError(0);
    plat::ScopedHandle none(
        plat::CreateFileW(Path("b.bin").c_str(), plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
    EXPECT_FALSE(none);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
}

TEST_F(FilesTest, AHandleSharingOnlyReadingKeepsTheFileFromChangeUntilItCloses) {
    Put("a.bin", "signed program");
    Put("b.bin", "other program");
    plat::ScopedHandle held(
        plat::CreateFileW(Path("a.bin").c_str(), plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
    ASSERT_TRUE(held);

    EXPECT_FALSE(plat::CopyFileW(Path("b.bin").c_str(), Path("a.bin").c_str(), false));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
    EXPECT_FALSE(plat::DeleteFileW(Path("a.bin").c_str()));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
    EXPECT_FALSE(plat::MoveFileExW(Path("a.bin").c_str(), Path("c.bin").c_str(), plat::kMovefileReplaceExisting));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
    EXPECT_FALSE(plat::MoveFileExW(Path("b.bin").c_str(), Path("a.bin").c_str(), plat::kMovefileReplaceExisting));
    // A second reader that shares reading gets in; a writer does not.
    plat::ScopedHandle reader(
        plat::CreateFileW(Path("a.bin").c_str(), plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
    EXPECT_TRUE(reader);
    EXPECT_EQ(Read("a.bin"), "signed program");
    // It may still be copied from.
    EXPECT_TRUE(plat::CopyFileW(Path("a.bin").c_str(), Path("c.bin").c_str(), false));
    EXPECT_EQ(Read("c.bin"), "signed program");

    reader.reset();
    held.reset();
    EXPECT_TRUE(plat::CopyFileW(Path("b.bin").c_str(), Path("a.bin").c_str(), false));
    EXPECT_EQ(Read("a.bin"), "other program");
    EXPECT_TRUE(plat::DeleteFileW(Path("a.bin").c_str()));
}

TEST_F(FilesTest, CopyReplacesOrRefusesAnExistingTarget) {
    Put("a.bin", "new");
    Put("b.bin", "old");
    EXPECT_FALSE(plat::CopyFileW(Path("a.bin").c_str(), Path("b.bin").c_str(), true));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileExists);
    EXPECT_EQ(Read("b.bin"), "old");
    EXPECT_TRUE(plat::CopyFileW(Path("a.bin").c_str(), Path("b.bin").c_str(), false));
    EXPECT_EQ(Read("b.bin"), "new");
    EXPECT_FALSE(plat::CopyFileW(Path("c.bin").c_str(), Path("b.bin").c_str(), false));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_FALSE(plat::CopyFileW(Path("a.bin").c_str(), (folder_ + u"\\none\\x.bin").c_str(), false));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
}

TEST_F(FilesTest, AFolderWithADescriptorIsMadeOnlyWhenItIsNew) {
    const std::u16string sub = Path("sub");
    ASSERT_TRUE(plat::CreateDirectoryW(sub.c_str(), kProtected));
    EXPECT_EQ(plat::GetFileAttributesW(sub.c_str()) & plat::kFileAttributeDirectory, plat::kFileAttributeDirectory);
    EXPECT_FALSE(plat::CreateDirectoryW(sub.c_str(), kProtected));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
#if !defined(_WIN32)
    EXPECT_EQ(sim::FolderSecurity(sub), std::u16string(kProtected));
    // A standard user cannot put a file into it, but can where no
    // descriptor keeps users out.
    EXPECT_EQ(sim::WriteFileAsUser(sub + u"\\x.exe", "planted"), plat::kErrorAccessDenied);
    EXPECT_EQ(sim::WriteFileAsUser(Path("c.bin"), "planted"), 0u);
#endif
}

TEST_F(FilesTest, ADelayedDeletionIsAccepted) {
    Put("a.bin", "x");
    // Scheduling needs the right to write the session manager's key: under
    // Wine and for the service, an administrator.
    EXPECT_TRUE(plat::MoveFileExW(Path("a.bin").c_str(), nullptr, plat::kMovefileDelayUntilReboot));
#if !defined(_WIN32)
    ASSERT_EQ(sim::PendingDeletes().size(), 1u);
#endif
    EXPECT_EQ(Read("a.bin"), "x") << "nothing is deleted before the restart";
}

struct DateCase {
    plat::SystemTime time;
    bool valid;
    int64_t unixSeconds;
    bool wineAccepts = false;  // Wine checks February against 29 days in every year
};

bool UnderWine() {
#if defined(_WIN32)
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

TEST(CalendarTime, SystemTimeToFileTimeValidatesAndConverts) {
    const DateCase cases[] = {
        {{2023, 6, 0, 10, 8, 30, 0, 0}, true, 1686385800},
        {{1970, 1, 0, 1, 0, 0, 0, 0}, true, 0},
        {{2000, 2, 0, 29, 23, 59, 59, 0}, true, 951868799},
        {{1601, 1, 0, 1, 0, 0, 0, 0}, true, -11644473600},
        {{2023, 2, 0, 29, 0, 0, 0, 0}, false, 0, true},
        {{1900, 2, 0, 29, 0, 0, 0, 0}, false, 0, true},
        {{2023, 2, 0, 31, 0, 0, 0, 0}, false, 0},
        {{2023, 13, 0, 1, 0, 0, 0, 0}, false, 0},
        {{2023, 0, 0, 1, 0, 0, 0, 0}, false, 0},
        {{2023, 6, 0, 0, 0, 0, 0, 0}, false, 0},
        {{2023, 6, 0, 10, 24, 0, 0, 0}, false, 0},
        {{2023, 6, 0, 10, 0, 60, 0, 0}, false, 0},
        {{2023, 6, 0, 10, 0, 0, 60, 0}, false, 0},
        {{2023, 6, 0, 10, 0, 0, 0, 1000}, false, 0},
        {{1600, 12, 0, 31, 0, 0, 0, 0}, false, 0},
    };
    for (const DateCase& c : cases) {
        plat::FileTime ft{0, 0};
        const bool ok = plat::SystemTimeToFileTime(&c.time, &ft);
        EXPECT_EQ(ok, c.valid || (c.wineAccepts && UnderWine())) << c.time.wYear << "-" << c.time.wMonth << "-" << c.time.wDay;
        if (ok && c.valid) {
            EXPECT_EQ(plat::UnixSecondsFromFileTime(ft), c.unixSeconds) << c.time.wYear;
        }
    }
}

TEST(KnownFolders, CommonApplicationDataAgreesInBothForms) {
    char16_t wide[plat::kMaxPath] = {};
    char narrow[plat::kMaxPath] = {};
    ASSERT_EQ(plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, wide), 0);
    ASSERT_EQ(plat::SHGetFolderPathA(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, narrow), 0);
    const std::u16string w(wide);
    ASSERT_FALSE(w.empty());
    EXPECT_NE(w.back(), u'\\') << "no trailing separator";
    EXPECT_EQ(std::u16string(narrow, narrow + std::char_traits<char>::length(narrow)), w) << "an ASCII path";
    EXPECT_EQ(plat::GetFileAttributesW(wide) & plat::kFileAttributeDirectory, plat::kFileAttributeDirectory);

    char16_t temp[plat::kMaxPath + 1] = {};
    const uint32_t n = plat::GetTempPathW(plat::kMaxPath + 1, temp);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(temp[n - 1], u'\\') << "the temporary folder ends with its separator";
    char16_t tiny[2] = {};
    EXPECT_EQ(plat::GetTempPathW(2, tiny), n + 1) << "too small: the size needed";
#if !defined(_WIN32)
    sim::SetKnownFolder(plat::kCsidlCommonAppData, u"");
    EXPECT_LT(plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, wide), 0);
    sim::Reset();
#endif
}

TEST(Environment, TheBlockListsTheProcessVariablesEndedTwice) {
#if !defined(_WIN32)
    sim::Reset();
    sim::SetEnvironment({u"A=1", u"Path=C:\\x"});
#endif
    char16_t* block = plat::GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    std::vector<std::u16string> strings;
    for (const char16_t* p = block; *p != 0; p += std::char_traits<char16_t>::length(p) + 1) strings.emplace_back(p);
    EXPECT_TRUE(plat::FreeEnvironmentStringsW(block));
    EXPECT_FALSE(strings.empty());
    for (const auto& s : strings) EXPECT_NE(s.find(u'='), std::u16string::npos);
#if !defined(_WIN32)
    EXPECT_EQ(strings, (std::vector<std::u16string>{u"A=1", u"Path=C:\\x"}));
    EXPECT_EQ(sim::LiveEnvironmentBlocks(), 0);
#endif
}

TEST(OwnProcess, CountersAndTheSnapshotDescribeThisProcess) {
#if !defined(_WIN32)
    sim::Reset();
    sim::OwnProcess own;
    own.pid = 4321;
    own.threads = 7;
    own.handles = 77;
    sim::SetOwnProcess(own);
    sim::AddProcess({99, u"other.exe"});
#endif
    const uint32_t pid = plat::GetCurrentProcessId();
    plat::ProcessMemoryCountersEx counters{};
    ASSERT_TRUE(plat::GetProcessMemoryInfo(plat::GetCurrentProcess(), &counters, sizeof counters));
    EXPECT_GT(counters.WorkingSetSize, 0u);
    EXPECT_GE(counters.PeakWorkingSetSize, counters.WorkingSetSize);
    uint32_t handles = 0;
    ASSERT_TRUE(plat::GetProcessHandleCount(plat::GetCurrentProcess(), &handles));
    if (!UnderWine()) {  // Wine counts neither
        EXPECT_GT(counters.PageFaultCount, 0u);
        EXPECT_GT(handles, 0u);
    }
    plat::FileTime creation{}, exit{}, kernel{}, user{};
    ASSERT_TRUE(plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user));
    plat::FileTime now{};
    plat::GetSystemTimeAsFileTime(&now);
    EXPECT_LE(plat::UnixSecondsFromFileTime(creation), plat::UnixSecondsFromFileTime(now));

    plat::ScopedHandle snapshot(plat::CreateToolhelp32Snapshot(plat::kTh32csSnapProcess, 0));
    ASSERT_TRUE(snapshot);
    plat::ProcessEntry32 entry{};
    uint32_t threads = 0;
    for (bool more = plat::Process32FirstW(snapshot.get(), &entry); more;
         more = plat::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == pid) threads = entry.cntThreads;
    }
    EXPECT_EQ(plat::GetLastError(), plat::kErrorNoMoreFiles);
    EXPECT_GE(threads, 1u) << "this process is in the snapshot";
#if !defined(_WIN32)
    EXPECT_EQ(pid, 4321u);
    EXPECT_EQ(threads, 7u);
    EXPECT_EQ(handles, 77u);
    EXPECT_EQ(counters.PrivateUsage, own.memory.PrivateUsage);
#endif
}

TEST(PerformanceCounter, RunsForwardAtItsFrequency) {
    int64_t frequency = 0, a = 0, b = 0;
    ASSERT_TRUE(plat::QueryPerformanceFrequency(&frequency));
    EXPECT_GT(frequency, 0);
    ASSERT_TRUE(plat::QueryPerformanceCounter(&a));
    plat::Sleep(20);
    ASSERT_TRUE(plat::QueryPerformanceCounter(&b));
    EXPECT_GE(b - a, frequency / 1000 * 20 * 9 / 10) << "20 ms passed";
#if !defined(_WIN32)
    sim::AdvancePerformanceCounter(15);
    int64_t c = 0;
    plat::QueryPerformanceCounter(&c);
    EXPECT_EQ(c - b, 15);
#endif
}

TEST(RegistryAnsi, NarrowReadsAnswerTheWideTextInTheCodePage) {
#if !defined(_WIN32)
    sim::Reset();
    sim::SetRegString(false, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName",
                      u"Windows \u00C9dition");
#endif
    const char16_t* key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    plat::ScopedRegKey wide, narrow;
    ASSERT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, key, 0, plat::kKeyRead, wide.receive()), 0u);
    ASSERT_EQ(plat::RegOpenKeyExA(plat::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                  plat::kKeyRead, narrow.receive()),
              0u);
    char16_t w[256] = {};
    char a[256] = {};
    uint32_t wsize = sizeof w - 2, asize = sizeof a - 1, type = 0;
    ASSERT_EQ(plat::RegQueryValueExW(wide.get(), u"ProductName", &type, w, &wsize), 0u);
    ASSERT_EQ(plat::RegQueryValueExA(narrow.get(), "ProductName", &type, a, &asize), 0u);
    EXPECT_EQ(type, plat::kRegSz);
    EXPECT_EQ(asize, wsize / 2) << "one byte a unit for text of the code page";
    for (uint32_t i = 0; i < asize && w[i] < 0x80; ++i) EXPECT_EQ(char16_t(uint8_t(a[i])), w[i]);
#if !defined(_WIN32)
    EXPECT_EQ(std::string(a), "Windows \xC9" "dition");
#endif
}

}  // namespace
