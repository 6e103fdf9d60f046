// The real QORWSC.dll under Wine's default version, Windows 7 SP1: the tool
// road, whose tool is doq3wsc.exe, and root\SecurityCenter2, which Wine has
// not.
#include <atomic>
#include <chrono>
#include <thread>

#include <tarv/testing/await.h>

#include "wine_fixture.h"

namespace {

using namespace winetest;

class WineSeven : public WineLibrary {
protected:
    WineSeven() : WineLibrary(L"doq3wsc") {}
};

TEST_F(WineSeven, ExportsAreBoundByTheirPlainNames) {
    for (const char* decorated : {"_QORWSC_InitLibrary", "QORWSC_InitLibrary@4", "_QORWSC_GetWSCManager@0"})
        EXPECT_EQ(GetProcAddress(module_, decorated), nullptr) << decorated;
    EXPECT_EQ(init_(2), 0);
    EXPECT_EQ(init_(0), 0);
}

TEST_F(WineSeven, TheManagerIsCountedAcrossInitAndRelease) {
    EXPECT_FALSE(MutexExists());
    void* first = Open();
    void* second = Open();
    EXPECT_EQ(first, second);
    EXPECT_EQ(get_(), first);
    EXPECT_TRUE(MutexExists());
    Close();
    EXPECT_TRUE(MutexExists()) << "one reference left";
    Close();
    EXPECT_FALSE(MutexExists()) << "slot 0 ended the manager and its mutex";
    // Releases too many are forgotten by the next Init.
    EXPECT_EQ(release_(), 1);
    EXPECT_EQ(release_(), 1);
    Open();
    EXPECT_TRUE(MutexExists());
    Close();
    EXPECT_FALSE(MutexExists());
}

// Windows 7 takes the tool road and root\SecurityCenter2, which Wine has
// not: the connection fails, the version's flags stay.
TEST_F(WineSeven, WinesVersionTakesTheToolRoadWithoutItsNamespace) {
    void* m = Open();
    EXPECT_EQ(Initialize(m), 2);
    Record av(1, L"Tarv Antivirus");
    void* items[] = {av.get()};
    EXPECT_EQ(Query(m, 1, items), 0) << "nothing to ask without the connection";
    EXPECT_EQ(RestoreDefault(m), 1) << "not Windows 10";
    EXPECT_EQ(FirewallControl(m, nullptr), 1) << "before Windows 8";
    Uninitialize(m);
}

TEST_F(WineSeven, TheToolIsStartedWithTheSwitchesTheRecordsSay) {
    void* m = Open();
    Initialize(m);
    const std::wstring path = folder_ + L"tarv.exe";
    Record av(1, L"Tarv Antivirus");
    av.U32(20, 1).Ptr(24, path.c_str()).U32(32, 0).U32(44, 1).U32(48, 1);
    Record fw(2, L"Tarv Firewall");
    fw.U32(20, 0);
    void* items[] = {av.get(), fw.get()};
    EXPECT_EQ(Register(m, 2, items), 0);
    EXPECT_EQ(Update(m, 2, items), 0);
    EXPECT_EQ(Unregister(m, 2, items, folder_.c_str()), 0);
    const std::string exe = Narrow(path);
    EXPECT_EQ(ToolLines(),
              (std::vector<std::string>{
                  ToolLine(" -av:a -avname:\"Tarv Antivirus\"  -path:\"" + exe +
                           "\"  -avreport:true  -wscreport:true  -active:true  -uptodate:false  -expired:true"),
                  ToolLine(" -fw:a -avname:\"Tarv Firewall\"  -path:\"empty\"  -avreport:true  -wscreport:false  "
                           "-active:false"),
                  ToolLine(" -av:m  -active:true  -uptodate:false  -expired:true -avname:\"Tarv Antivirus"),
                  ToolLine(" -fw:m  -active:false -avname:\"Tarv Firewall"),
                  ToolLine(" -av:b"),
                  ToolLine(" -fw:b"),
              }));
    Uninitialize(m);
}

TEST_F(WineSeven, TheToolsExitCodeAndItsAbsenceAreEachOperationsFailure) {
    void* m = Open();
    Initialize(m);
    Record av(1, L"Tarv Antivirus");
    void* items[] = {av.get()};
    Script(L"3");
    EXPECT_EQ(Register(m, 1, items), 4);
    EXPECT_EQ(Update(m, 1, items), 8);
    EXPECT_EQ(Unregister(m, 1, items, folder_.c_str()), 6);
    EXPECT_EQ(ToolLines().size(), 3u);
    // The tool is not in the folder the registry names.
    SetInstallFolder(folder_ + L"missing\\");
    Script(L"0");
    EXPECT_EQ(Register(m, 1, items), 4);
    EXPECT_EQ(Update(m, 1, items), 8);
    EXPECT_EQ(Unregister(m, 1, items, folder_.c_str()), 6);
    EXPECT_EQ(ToolLines().size(), 3u);
    Uninitialize(m);
}

TEST_F(WineSeven, ArgumentChecks) {
    void* m = Open();
    Initialize(m);
    Record av(1, L"Tarv Antivirus"), wrongType(3, L"x"), noName(1, nullptr);
    void* good[] = {av.get()};
    void* none[] = {nullptr};
    void* typed[] = {wrongType.get()};
    void* unnamed[] = {noName.get()};
    EXPECT_EQ(Register(m, 0, good), 4);
    EXPECT_EQ(Register(m, 1, none), 4);
    EXPECT_EQ(Register(m, 1, typed), 4);
    EXPECT_EQ(Register(m, 1, unnamed), 4);
    EXPECT_EQ(Update(m, 1, typed), 4);
    EXPECT_EQ(Unregister(m, 0, good, folder_.c_str()), 3);
    EXPECT_EQ(Unregister(m, 1, none, folder_.c_str()), 3);
    EXPECT_EQ(Unregister(m, 1, typed, folder_.c_str()), 3);
    EXPECT_EQ(Unregister(m, 1, good, nullptr), 6) << "no folder: no removal through the tool";
    void* goodThenNone[] = {av.get(), nullptr};
    EXPECT_EQ(Unregister(m, 2, goodThenNone, folder_.c_str()), 3) << "the whole list is checked before a removal";
    EXPECT_EQ(Query(m, 0, good), 3);
    EXPECT_EQ(Query(m, 1, none), 3);
    // A name that would end its quotes on the tool's command line.
    Record injected(1, L"Tarv\" -av:b");
    void* bad[] = {injected.get()};
    EXPECT_EQ(Register(m, 1, bad), 4);
    EXPECT_TRUE(ToolLines().empty()) << "nothing was started";
    SetProtectedLaunch(m, true);  // no effect before Windows 10
    EXPECT_EQ(Register(m, 1, good), 0);
    EXPECT_EQ(ToolLines().size(), 1u);
    Uninitialize(m);
}

// Another thread of this process holds the mutex: the library waits for it,
// and holds it itself while the tool runs.
TEST_F(WineSeven, TheNamedMutexIsTakenAndReleased) {
    void* m = Open();
    Initialize(m);
    Record av(1, L"Tarv Antivirus");
    void* items[] = {av.get()};

    // Held elsewhere: the step waits for its release.
    HANDLE releaseIt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> taken{false}, released{false};
    tarv_testing::Threads holder([&] { SetEvent(releaseIt); });
    holder.Start([&] {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        taken = true;
        WaitForSingleObject(releaseIt, 60000);
        released = true;
        ReleaseMutex(h);
        CloseHandle(h);
    });
    ASSERT_TRUE(tarv_testing::Await([&] { return taken.load(); })) << "the other holder never took the mutex";
    std::atomic<bool> registered{false};
    std::atomic<int32_t> answer{-1};
    tarv_testing::Threads caller;
    caller.Start([&] {
        answer = Register(m, 1, items);
        registered = true;
    });
    // While it is held elsewhere the step does not end (a step that did not
    // wait would end at once; a slow one is only given less time to show it).
    EXPECT_FALSE(tarv_testing::Await([&] { return registered.load(); }, std::chrono::milliseconds(200)))
        << "the step went on while the mutex was held elsewhere";
    EXPECT_TRUE(ToolLines().empty()) << "the tool ran while the mutex was held elsewhere";
    holder.Join();
    caller.Join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_TRUE(released.load());
    CloseHandle(releaseIt);

    // Held by the library itself while its tool runs.
    EXPECT_EQ(Register(m, 1, items), 0);
    EXPECT_EQ(MutexNotes(), (std::vector<std::string>{"held", "held"}));
    // Free again once the step is over.
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutex);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ReleaseMutex(h);
    CloseHandle(h);
    Uninitialize(m);
}

}  // namespace
