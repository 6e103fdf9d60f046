// Files appended to, files that are links, what an open file tells of
// itself, another process's program path and counters, and the thread's code
// page: the cases that need no simulation control run against Windows under
// Wine too.
#include <gtest/gtest.h>

#include <string>

#include "tarv/platform/codepage.h"
#include "tarv/platform/file.h"
#include "tarv/platform/filesystem.h"
#include "tarv/platform/folders.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/process.h"
#include "tarv/platform/processinfo.h"
#include "tarv/platform/sync.h"

#include "files_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "tarv/sim/calls.h"
#include "tarv/sim/filesystem.h"
#include "tarv/sim/process.h"
#endif

namespace {

// Appending and linking on the shared folder fixture.
class AppendTest : public FilesTest {
protected:
    // One open for appending, one write, one close; false when any failed.
    bool Append(const char* name, const std::string& bytes) {
        plat::ScopedHandle h(plat::CreateFileW(Path(name).c_str(), plat::kFileAppendData,
                                               plat::kFileShareRead, plat::kOpenAlways, 0));
        if (!h) return false;
        uint32_t n = 0;
        return plat::WriteFile(h.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &n) &&
               n == bytes.size();
    }
    // c.bin becomes a second name of b.bin.
    void LinkHard() {
#if defined(_WIN32)
        ASSERT_TRUE(::CreateHardLinkW(reinterpret_cast<const wchar_t*>(Path("c.bin").c_str()),
                                      reinterpret_cast<const wchar_t*>(Path("b.bin").c_str()), nullptr));
#else
        sim::SetHardLink(Path("c.bin"), Path("b.bin"));
#endif
    }
    plat::FileInformation Information(const char* name) {
        plat::ScopedHandle h(plat::CreateFileW(Path(name).c_str(), plat::kFileAppendData, plat::kFileShareRead,
                                               plat::kOpenAlways, plat::kFileFlagOpenReparsePoint));
        plat::FileInformation info{};
        EXPECT_TRUE(h);
        EXPECT_TRUE(plat::GetFileInformationByHandle(h.get(), &info));
        return info;
    }
};

TEST_F(AppendTest, AppendingAccessCreatesAndThenWritesAtTheEnd) {
    ASSERT_TRUE(Append("a.bin", "one\r\n"));
    ASSERT_TRUE(Append("a.bin", "two\r\n"));
    EXPECT_EQ(Read("a.bin"), "one\r\ntwo\r\n");
}

TEST_F(AppendTest, ARegularFileHasOneNameAndIsNoReparsePoint) {
    ASSERT_TRUE(Append("a.bin", "x"));
    const plat::FileInformation info = Information("a.bin");
    EXPECT_EQ(info.numberOfLinks, 1u);
    EXPECT_EQ(info.attributes & plat::kFileAttributeReparsePoint, 0u);
}

TEST_F(AppendTest, AHardLinkIsCountedAndWritingThroughItChangesTheOtherName) {
    ASSERT_TRUE(Append("b.bin", "kept"));
    LinkHard();
    EXPECT_EQ(Information("c.bin").numberOfLinks, 2u);
    ASSERT_TRUE(Append("c.bin", "+more"));
    EXPECT_EQ(Read("b.bin"), "kept+more") << "both names are one file";
    // Deleting a name leaves the other.
    ASSERT_TRUE(plat::DeleteFileW(Path("c.bin").c_str()));
    EXPECT_EQ(Read("b.bin"), "kept+more");
}

TEST_F(AppendTest, ReplacingALinkNameByAMoveLeavesWhatItNamed) {
    ASSERT_TRUE(Append("b.bin", "kept"));
    ASSERT_TRUE(Append("a.bin", "new"));
    LinkHard();
    ASSERT_TRUE(plat::MoveFileExW(Path("a.bin").c_str(), Path("c.bin").c_str(),
                                  plat::kMovefileReplaceExisting | plat::kMovefileWriteThrough));
    EXPECT_EQ(Read("c.bin"), "new");
    EXPECT_EQ(Read("b.bin"), "kept");
}

#if !defined(_WIN32)
// Symbolic links need a privilege Wine's prefix does not give: simulation only.
TEST_F(AppendTest, ASymbolicLinkIsFollowedUnlessOpenedAsAReparsePoint) {
    ASSERT_TRUE(Append("b.bin", "kept"));
    sim::SetSymbolicLink(Path("c.bin"), Path("b.bin"));
    EXPECT_EQ(plat::GetFileAttributesW(Path("c.bin").c_str()) & plat::kFileAttributeReparsePoint,
              plat::kFileAttributeReparsePoint);
    EXPECT_NE(Information("c.bin").attributes & plat::kFileAttributeReparsePoint, 0u);
    {
        plat::ScopedHandle h(plat::CreateFileW(Path("c.bin").c_str(), plat::kFileAppendData, plat::kFileShareRead,
                                               plat::kOpenAlways, plat::kFileFlagOpenReparsePoint));
        uint32_t n = 0;
        plat::WriteFile(h.get(), "zz", 2, &n);
    }
    EXPECT_EQ(Read("b.bin"), "kept") << "the link itself was written, not its target";
    ASSERT_TRUE(Append("c.bin", "+followed"));
    EXPECT_EQ(Read("b.bin"), "kept+followed");
    // A new file cannot be made where a link stands.
    EXPECT_EQ(plat::CreateFileW(Path("c.bin").c_str(), plat::kGenericWrite, 0, plat::kCreateNew,
                                plat::kFileFlagOpenReparsePoint),
              plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileExists);
    ASSERT_TRUE(plat::DeleteFileW(Path("c.bin").c_str()));
    EXPECT_FALSE(sim::IsLink(Path("c.bin")));
    EXPECT_EQ(Read("b.bin"), "kept+followed");
}

TEST_F(AppendTest, AFolderJunctionShowsAsAReparsePoint) {
    sim::SetFolderReparsePoint(Path("sub"));
    const uint32_t attributes = plat::GetFileAttributesW(Path("sub").c_str());
    EXPECT_NE(attributes & plat::kFileAttributeDirectory, 0u);
    EXPECT_NE(attributes & plat::kFileAttributeReparsePoint, 0u);
}
#endif

TEST(ThreadCodePage, ConvertsAsTheAnsiCodePage) {
#if !defined(_WIN32)
    sim::Reset();
#endif
    const char16_t text[] = u"caf\u00e9";
    char thread[16] = {};
    char ansi[16] = {};
    const int32_t n = plat::WideCharToMultiByte(plat::kCpThreadAcp, text, 4, thread, sizeof thread);
    ASSERT_GT(n, 0);
    ASSERT_EQ(plat::WideCharToMultiByte(plat::kCpAcp, text, 4, ansi, sizeof ansi), n);
    EXPECT_EQ(std::string(thread, n), std::string(ansi, n));
}

#if defined(_WIN32)
TEST(ProcessImage, OwnProgramPathAndCounters) {
    plat::ScopedHandle h(plat::OpenProcess(plat::kProcessQueryLimitedInformation | plat::kProcessVmRead, false,
                                           plat::GetCurrentProcessId()));
    ASSERT_TRUE(h);
    char16_t path[1024];
    uint32_t size = 1024;
    ASSERT_TRUE(plat::QueryFullProcessImageNameW(h.get(), path, &size));
    const std::u16string image(path, size);
    EXPECT_NE(image.find(u"platform_tests"), std::u16string::npos);
    plat::ProcessMemoryCountersEx counters{};
    counters.cb = sizeof counters;
    ASSERT_TRUE(plat::GetProcessMemoryInfo(h.get(), &counters, sizeof counters));
    EXPECT_GT(counters.WorkingSetSize, 0u);
}
#else
TEST(ProcessImage, TableProcessPathAndCountersNeedTheirRights) {
    sim::Reset();
    sim::AddProcess({.pid = 77, .baseName = u"zelkhost.exe", .imagePath = u"C:\\Agent\\zelkhost.exe",
                     .privateUsage = 0x140000000ull});
    sim::AddProcess({.pid = 78, .baseName = u"celvsvc.exe"});
    plat::ScopedHandle h(plat::OpenProcess(plat::kProcessQueryLimitedInformation | plat::kProcessVmRead, false, 77));
    ASSERT_TRUE(h);
    char16_t path[64];
    uint32_t size = 64;
    ASSERT_TRUE(plat::QueryFullProcessImageNameW(h.get(), path, &size));
    EXPECT_EQ(std::u16string(path, size), u"C:\\Agent\\zelkhost.exe");
    size = 5;
    EXPECT_FALSE(plat::QueryFullProcessImageNameW(h.get(), path, &size));
    plat::ProcessMemoryCountersEx counters{};
    ASSERT_TRUE(plat::GetProcessMemoryInfo(h.get(), &counters, sizeof counters));
    EXPECT_EQ(uint64_t{counters.PrivateUsage}, 0x140000000ull) << "above 4 GiB on a 64-bit machine";

    plat::ScopedHandle queryOnly(plat::OpenProcess(plat::kProcessQueryLimitedInformation, false, 78));
    ASSERT_TRUE(queryOnly);
    EXPECT_FALSE(plat::GetProcessMemoryInfo(queryOnly.get(), &counters, sizeof counters));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    size = 64;
    ASSERT_TRUE(plat::QueryFullProcessImageNameW(queryOnly.get(), path, &size));
    EXPECT_EQ(std::u16string(path, size), u"C:\\Windows\\system32\\celvsvc.exe");
}
#endif

}  // namespace
