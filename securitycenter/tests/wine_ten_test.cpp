// The real QORWSC.dll under Wine set to Windows 10 for this program, whose
// manifest declares Windows 10 support (without it GetVersionExW reads 6.2
// there, as on Windows). Wine has no Security Center service: Initialize
// answers 1, and the version's flags stay for the tool road: qorwsc.exe, the
// anti-spyware skip, the restore-default run, the firewall control and the
// protected start, which Wine's kernel32 refuses.
#include <chrono>
#include <thread>

#include <tarv/testing/await.h>

#include "wine_fixture.h"

namespace {

using namespace winetest;

class WineTen : public WineLibrary {
protected:
    WineTen() : WineLibrary(L"qorwsc") {}

    // The tool's log once it holds n lines: a start not waited for may still run.
    std::vector<std::string> LinesWhenThere(size_t n) {
        EXPECT_TRUE(tarv_testing::Await([&] { return ToolLines().size() >= n; }))
            << "the tool's log never held " << n << " lines";
        return ToolLines();
    }
};

TEST_F(WineTen, TheProgramSeesWindowsTen) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 10u) << "the AppDefaults version or the manifest is missing";
    EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
}

TEST_F(WineTen, WithoutSecurityCenterRunningTheToolRoadOfTenStays) {
    void* m = Open();
    EXPECT_EQ(Initialize(m), 1) << "no WSCSVC in Wine";
    Record av(1, L"Tarv Antivirus"), as(4, L"Tarv Antispyware");
    av.U32(20, 1).U32(32, 1).U32(48, 0);
    void* items[] = {av.get(), as.get()};
    EXPECT_EQ(Register(m, 2, items), 0);
    EXPECT_EQ(Update(m, 2, items), 0);
    EXPECT_EQ(Unregister(m, 2, items, folder_.c_str()), 0);
    EXPECT_EQ(RestoreDefault(m), 0);
    EXPECT_EQ(ToolLines(), (std::vector<std::string>{
                               ToolLine(" -av:a -avname:\"Tarv Antivirus\"  -path:\"empty\"  -avreport:true  "
                                        "-wscreport:false  -active:true  -uptodate:true  -expired:false"),
                               ToolLine(" -av:m  -active:true  -uptodate:true  -expired:false -avname:\"Tarv Antivirus"),
                               ToolLine(" -av:b"),
                               ToolLine(" -as:b"),
                               ToolLine("/Default"),
                           }))
        << "anti-spyware is skipped when written, not when removed";
    Script(L"1");
    EXPECT_EQ(RestoreDefault(m), 10);
    Uninitialize(m);
}

TEST_F(WineTen, AProtectedStartTheSystemRefusesFallsBackToThePlainOne) {
    void* m = Open();
    Initialize(m);
    SetProtectedLaunch(m, true);
    Record fw(2, L"Tarv Firewall");
    void* items[] = {fw.get()};
    EXPECT_EQ(Register(m, 1, items), 0);
    EXPECT_EQ(ToolLines(), (std::vector<std::string>{ToolLine(
                               " -fw:a -avname:\"Tarv Firewall\"  -path:\"empty\"  -avreport:true  -wscreport:false  "
                               "-active:false")}));
    Uninitialize(m);
}

TEST_F(WineTen, FirewallControlStartsTheToolWithoutWaiting) {
    void* m = Open();
    const std::wstring name = L"Tarv Firewall";
    struct {
        const wchar_t* name;
        int32_t registerControl, atBoot;
    } request{name.c_str(), 1, 1};
    static_assert(sizeof request == 12);
    EXPECT_EQ(FirewallControl(m, &request), 0);
    EXPECT_EQ(LinesWhenThere(1).back(), ToolLine(" -fw:r -boot:true -avname:\"Tarv Firewall\""));
    request.registerControl = 0;
    EXPECT_EQ(FirewallControl(m, &request), 0);
    EXPECT_EQ(LinesWhenThere(2).back(), ToolLine(" -fw:d"));
    request.registerControl = 1;
    request.name = nullptr;
    EXPECT_EQ(FirewallControl(m, &request), 3);
    EXPECT_EQ(FirewallControl(m, nullptr), 3);
    // Started, not waited for: a tool that fails afterwards does not count.
    Script(L"5 300");
    request.name = name.c_str();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FirewallControl(m, &request), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    LinesWhenThere(3);
}

}  // namespace
