// The tool road: each command line byte for byte, the three ways of
// starting the tool, the waits on the simulated clock, the exit-code rule
// and the install folder it is found in.
#include "fixture.h"

namespace wsctest {
namespace {


std::string DecodeBase64(const std::u16string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char16_t c : text) {
        if (c == u'=') break;
        const size_t v = alphabet.find(static_cast<char>(c));
        if (v == std::string::npos) return "(not Base64)";
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if ((count += 6) >= 8) out.push_back(static_cast<char>((bits >> (count -= 8)) & 0xFF));
    }
    return out;
}

const std::u16string kRegisterSeven =
    u" -av:a -avname:\"Tarv Antivirus\"  -path:\"empty\"  -avreport:true  -wscreport:false  -active:true  "
    u"-uptodate:true  -expired:false";

// Initialised on the row's version.
class ToolRoadTest : public WscTest {
protected:
    ITarvWSCManager* Start(const WindowsRow& row) {
        UseWindows(row);
        return Initialized();
    }
    // Windows 10 with the early-launch service running: the launcher's road.
    ITarvWSCManager* StartOnTheLauncherRoad() {
        ITarvWSCManager* m = Start(kTen);
        sim::AddService(u"QZElamSvc", {plat::kServiceRunning});
        return m;
    }
    // The launcher's command line up to its switch.
    static std::u16string Launcher() { return u"\"" + kInstall + u"Kalnrun.exe\" "; }
};

TEST_F(ToolRoadTest, RegisterCommandLines) {
    struct Row {
        const WindowsRow& windows;
        uint32_t type;
        const char16_t* name;
        bool full;
        int32_t enabled, upToDate, wants, expired;
        std::u16string line;
    };
    const Row rows[] = {
        {kSeven, kWscAntiVirus, u"Tarv Antivirus", false, 1, 1, 0, 0, ToolLine(u"doq3wsc.exe", kRegisterSeven)},
        {kEightOne, kWscFirewall, u"Tarv Firewall", true, 0, 1, 1, 1,
         ToolLine(u"qorwsc.exe", u" -fw:a -avname:\"Tarv Firewall\"  -path:\"" + kInstall +
                                     u"tarv.exe\"  -avreport:true  -wscreport:true  -active:false")},
        {kVistaSp1, kWscAntiSpyware, u"Tarv Antispyware", false, 1, 0, 0, 1,
         ToolLine(u"doq2wsc.exe", u" -as:a -avname:\"Tarv Antispyware\"  -path:\"empty\"  -avreport:true  "
                                  u"-wscreport:false  -active:true  -uptodate:false")},
        {kTen, kWscAntiVirus, u"Tarv", true, 7, 0x10000, 0, 2,
         ToolLine(u"qorwsc.exe", u" -av:a -avname:\"Tarv\"  -path:\"" + kInstall +
                                     u"tarv.exe\"  -avreport:true  -wscreport:false  -active:true  -uptodate:true  "
                                     u"-expired:true")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.windows.name);
        ITarvWSCManager* m = Fresh(row.windows);
        Item item(row.type, row.name);
        if (row.full) item.Full();
        item.record().enabled = row.enabled;
        item.record().upToDate = row.upToDate;
        item.record().wantsNotifications = row.wants;
        item.record().expired = row.expired;
        EXPECT_EQ(Register(m, item), kWscDone);
        ASSERT_EQ(sim::Launches().size(), 1u);
        const sim::LaunchRecord& r = sim::Launches()[0];
        EXPECT_EQ(ToUtf8(r.commandLine), ToUtf8(row.line));
        EXPECT_EQ(r.creationFlags, 0u);
        EXPECT_EQ(r.startupFlags, 0u);
        EXPECT_FALSE(r.inheritHandles);
        EXPECT_TRUE(r.waited);
        EXPECT_EQ(Logged("CreateProcessW"), 1u);
        m->Uninitialize();
        Close();
    }
}

TEST_F(ToolRoadTest, UpdateCommandLines) {
    struct Row {
        const WindowsRow& windows;
        uint32_t type;
        const char16_t* name;
        std::u16string line;
    };
    const Row rows[] = {
        // The name runs to the end of the line: no closing quote.
        {kSeven, kWscAntiVirus, u"Tarv Antivirus",
         ToolLine(u"doq3wsc.exe", u" -av:m  -active:true  -uptodate:true  -expired:false -avname:\"Tarv Antivirus")},
        {kEight, kWscFirewall, u"Tarv Firewall", ToolLine(u"qorwsc.exe", u" -fw:m  -active:true -avname:\"Tarv Firewall")},
        {kVistaSp1, kWscAntiSpyware, u"Spy",
         ToolLine(u"doq2wsc.exe", u" -as:m  -active:true  -uptodate:true -avname:\"Spy")},
        {kSeven, kWscAntiVirus, u"", ToolLine(u"doq3wsc.exe", u" -av:m  -active:true  -uptodate:true  -expired:false")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.windows.name);
        ITarvWSCManager* m = Fresh(row.windows);
        Item item(row.type, row.name);
        EXPECT_EQ(Update(m, item), kWscDone);
        ASSERT_EQ(sim::Launches().size(), 1u);
        EXPECT_EQ(ToUtf8(sim::Launches()[0].commandLine), ToUtf8(row.line));
        m->Uninitialize();
        Close();
    }
}

TEST_F(ToolRoadTest, ANonzeroExitCodeIsEachOperationsFailure) {
    ITarvWSCManager* m = Start(kSeven);
    sim::ScriptProgram(kInstall + u"doq3wsc.exe", {3});
    Item av(kWscAntiVirus);
    WscProductItem* items[] = {av.get()};
    EXPECT_EQ(m->RegisterProducts(1, items), kWscRejected);
    EXPECT_EQ(m->UpdateProducts(1, items), kWscUpdateFailed);
    EXPECT_EQ(m->UnregisterProducts(1, items, kInstall.c_str()), kWscRemovalFailed);
    EXPECT_TRUE(Traced(u"tool exit code 3"));
    sim::ScriptProgram(kInstall + u"doq3wsc.exe", {0});
    EXPECT_EQ(m->RegisterProducts(1, items), kWscDone);
    EXPECT_EQ(m->UpdateProducts(1, items), kWscDone);
    EXPECT_EQ(m->UnregisterProducts(1, items, kInstall.c_str()), kWscDone);
    m->Uninitialize();
}

// --- waits -----------------------------------------------------------------

TEST_F(ToolRoadTest, TheToolIsWaitedForUpToThirtySeconds) {
    ITarvWSCManager* m = Start(kSeven);
    Item av(kWscAntiVirus);
    struct Row {
        uint32_t runMs;
        int32_t result;
        uint32_t elapsed;
    };
    for (const Row& row : {Row{0, kWscDone, 0}, Row{20000, kWscDone, 20000}, Row{30000, kWscDone, 30000},
                           Row{30001, kWscRejected, 30000}, Row{0xFFFFFFFFu, kWscRejected, 30000}}) {
        SCOPED_TRACE(row.runMs);
        sim::ScriptProgram(kInstall + u"doq3wsc.exe", {0, row.runMs});
        const uint32_t start = sim::Now();
        EXPECT_EQ(Register(m, av), row.result);
        EXPECT_EQ(sim::Now() - start, row.elapsed);
        const sim::LaunchRecord& r = sim::Launches().back();
        // A tool that runs longer is left running.
        EXPECT_EQ(r.endTick > sim::Now(), row.result != kWscDone);
    }
    EXPECT_TRUE(Traced(u"tool still running after 30 s"));
    m->Uninitialize();
}

// An exit code that cannot be read is no success.
TEST_F(ToolRoadTest, AnUnreadableExitCodeIsAFailure) {
    ITarvWSCManager* m = Start(kSeven);
    Item av(kWscAntiVirus);
    sim::FailCall("GetExitCodeProcess", plat::kErrorAccessDenied, 1);
    EXPECT_EQ(Register(m, av), kWscRejected);
    EXPECT_TRUE(Traced(u"no exit code 5"));
    EXPECT_EQ(Register(m, av), kWscDone);
    m->Uninitialize();
}

// A tool that cannot be started, or no install folder to find it in: each
// operation answers its own failure, and nothing runs.
TEST_F(ToolRoadTest, EveryToolOperationFailsWithItsOwnCode) {
    struct Row {
        const char* name;
        bool folder;
        const char16_t* trace;
    };
    for (const Row& row : {Row{"the tool is missing", true, u"not started 2"},
                           Row{"no install folder", false, u"no install folder 2"}}) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Fresh(kTen, kWscDone, row.folder);
        sim::ScriptProgram(kInstall + u"qorwsc.exe", {0, 0, true});
        Item av(kWscAntiVirus);
        WscProductItem* items[] = {av.get()};
        EXPECT_EQ(m->RegisterProducts(1, items), kWscRejected);
        EXPECT_EQ(m->UpdateProducts(1, items), kWscUpdateFailed);
        EXPECT_EQ(m->UnregisterProducts(1, items, kInstall.c_str()), kWscRemovalFailed);
        EXPECT_EQ(m->RestoreDefault(), kWscRestoreFailed);
        WscFirewallRequest clear{nullptr, 0, 0};
        EXPECT_EQ(m->FirewallControl(&clear), kWscFirewallNotStarted);
        EXPECT_TRUE(sim::Launches().empty());
        EXPECT_TRUE(Traced(row.trace));
        m->Uninitialize();
    }
}

// --- the launcher ----------------------------------------------------------

TEST_F(ToolRoadTest, OnTenWithTheElamServiceTheLauncherCarriesTheSwitchesInBase64) {
    ITarvWSCManager* m = StartOnTheLauncherRoad();
    Item av(kWscAntiVirus);
    EXPECT_EQ(Register(m, av), kWscDone);
    ASSERT_EQ(sim::Launches().size(), 1u);
    const std::u16string prefix = u"\"" + kInstall + u"Kalnrun.exe\" /WSC:";
    const std::u16string& line = sim::Launches()[0].commandLine;
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << ToUtf8(line);
    EXPECT_EQ(DecodeBase64(line.substr(prefix.size())), ToUtf8(kRegisterSeven)) << "leading space included";
    EXPECT_TRUE(sim::Launches()[0].waited);
    // Not waited for: "/NOWAIT " before the switch.
    WscFirewallRequest clear{nullptr, 0, 0};
    EXPECT_EQ(m->FirewallControl(&clear), kWscDone);
    const std::u16string noWait = u"\"" + kInstall + u"Kalnrun.exe\" /NOWAIT /WSC:";
    ASSERT_EQ(sim::Launches().back().commandLine.rfind(noWait, 0), 0u);
    EXPECT_EQ(DecodeBase64(sim::Launches().back().commandLine.substr(noWait.size())), " -fw:d");
    EXPECT_FALSE(sim::Launches().back().waited);
    m->Uninitialize();
}

// Only a launcher that is not started leaves the work to a plain start; one
// that ran, failing or still running past its wait, may have done it, and
// the tool is not started as well: the step fails.
TEST_F(ToolRoadTest, TheLauncherFallsBackToThePlainStartOnlyWhenItCouldNotBeStarted) {
    ITarvWSCManager* m = StartOnTheLauncherRoad();
    Item av(kWscAntiVirus);
    const std::u16string launcher = Launcher() + u"/WSC:";
    struct Row {
        const char* name;
        sim::ProgramScript script;
        int32_t result;
        std::vector<bool> launched;  // each start: the launcher (true) or the tool
    };
    const Row rows[] = {
        {"not started", {0, 0, true}, kWscDone, {false}},
        {"exit code 4", {4}, kWscRejected, {true}},
        {"still running", {0, 0xFFFFFFFFu}, kWscRejected, {true}},
        {"done", {0}, kWscDone, {true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::ScriptProgram(kInstall + u"Kalnrun.exe", row.script);
        const size_t before = sim::Launches().size();
        EXPECT_EQ(Register(m, av), row.result);
        std::vector<bool> launched;
        for (size_t i = before; i < sim::Launches().size(); ++i) {
            const std::u16string& line = sim::Launches()[i].commandLine;
            const bool isLauncher = line.rfind(launcher, 0) == 0;
            if (!isLauncher) {
                EXPECT_EQ(line, ToolLine(u"qorwsc.exe", kRegisterSeven));
            }
            launched.push_back(isLauncher);
        }
        EXPECT_EQ(launched, row.launched);
    }
    EXPECT_TRUE(Traced(u"launcher still running"));
    EXPECT_TRUE(Traced(u"launcher failed"));
    m->Uninitialize();
}

// However the memory runs out, the launcher is never started without its
// switch: when the Base64 block cannot be had, the road goes on to the
// plain start of the tool.
TEST_F(ToolRoadTest, TheLauncherIsNeverStartedWithoutItsSwitch) {
    ITarvWSCManager* m = StartOnTheLauncherRoad();
    Item av(kWscAntiVirus);
    const std::u16string bare = Launcher();
    size_t plain = 0;
    bool whole = false;
    for (uint32_t k = 1; k <= 500 && !whole; ++k) {
        SCOPED_TRACE(k);
        const size_t before = sim::Launches().size();
        const uint32_t allocations = BIRQGP_Test_Allocations();
        BIRQGP_Test_FailAllocation(k);
        const int32_t result = Register(m, av);
        BIRQGP_Test_FailAllocation(0);
        whole = BIRQGP_Test_Allocations() - allocations < k;
        for (size_t i = before; i < sim::Launches().size(); ++i) {
            EXPECT_NE(sim::Launches()[i].commandLine, bare) << "the launcher started without its switch";
        }
        if (result != kWscDone) continue;
        ASSERT_EQ(sim::Launches().size(), before + 1);
        const std::u16string& line = sim::Launches().back().commandLine;
        if (line == ToolLine(u"qorwsc.exe", kRegisterSeven)) {
            ++plain;
        } else {
            EXPECT_EQ(line.rfind(bare + u"/WSC:", 0), 0u) << ToUtf8(line);
        }
    }
    EXPECT_TRUE(whole) << "every register ran out of memory";
    EXPECT_GE(plain, 1u) << "no register went on to the plain start";
    EXPECT_TRUE(Traced(u"launcher not started: no switch"));
    m->Uninitialize();
}

TEST_F(ToolRoadTest, TheLauncherIsForTenOnly) {
    ITarvWSCManager* m = Start(kEightOne);
    sim::AddService(u"QZElamSvc", {plat::kServiceRunning});
    m->SetProtectedLaunch(true);
    Item av(kWscAntiVirus);
    EXPECT_EQ(Register(m, av), kWscDone);
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_EQ(sim::Launches()[0].commandLine.find(u"Kalnrun"), std::u16string::npos);
    EXPECT_EQ(sim::Launches()[0].creationFlags, 0u);
    EXPECT_EQ(Logged("OpenServiceW QZElamSvc"), 0u);
    m->Uninitialize();
}

// --- the protected start ---------------------------------------------------

TEST_F(ToolRoadTest, OnTenAProtectedStartCarriesTheProtectionLevel) {
    ITarvWSCManager* m = Start(kTen);
    m->SetProtectedLaunch(true);
    sim::ScriptProgram(kInstall + u"qorwsc.exe", {0, 1000, false, true});
    Item av(kWscAntiVirus);
    EXPECT_EQ(Register(m, av), kWscDone);
    ASSERT_EQ(sim::Launches().size(), 1u);
    const sim::LaunchRecord& r = sim::Launches()[0];
    EXPECT_EQ(r.commandLine, ToolLine(u"qorwsc.exe", kRegisterSeven));
    EXPECT_EQ(r.creationFlags, 0xC0000u);
    EXPECT_EQ(r.protectionLevel, 0xFFFFFFFFu);
    EXPECT_TRUE(r.waited);
    EXPECT_EQ(Logged("InitializeProcThreadAttributeList count=1"), 2u) << "the size, then the list";
    EXPECT_EQ(Logged("UpdateProcThreadAttribute 0x2000b size=4"), 1u);
    EXPECT_EQ(Logged("DeleteProcThreadAttributeList"), 1u);
    EXPECT_EQ(Logged("HeapFree"), 1u);
    // Its exit code counts as the plain start's does.
    sim::ScriptProgram(kInstall + u"qorwsc.exe", {6, 0, false, true});
    EXPECT_EQ(Register(m, av), kWscRejected);
    EXPECT_EQ(sim::Launches().size(), 2u);
    m->SetProtectedLaunch(false);
    EXPECT_EQ(Register(m, av), kWscRejected);
    EXPECT_EQ(sim::Launches().back().creationFlags, 0u);
    m->Uninitialize();
}

// Refused, or not possible on this system: the tool is started plainly, and
// the list is deleted and its memory freed on every way out.
TEST_F(ToolRoadTest, AProtectedStartThatCannotBeMadeFallsBackToThePlainOne) {
    struct Row {
        const char* name;
        void (*arrange)();
        size_t attempts;  // protected starts tried
    };
    const Row rows[] = {
        {"refused by the system", [] {}, 1},
        {"no attribute lists (before Vista)",
         [] { sim::HideSystemExport(u"kernel32.dll", "InitializeProcThreadAttributeList"); }, 0},
        {"no attribute update", [] { sim::HideSystemExport(u"kernel32.dll", "UpdateProcThreadAttribute"); }, 0},
        {"no process heap memory", [] { sim::FailCall("HeapAlloc", 0, 1); }, 0},
        {"the list refused", [] { sim::FailNthCall("InitializeProcThreadAttributeList", 2, 8); }, 0},
        {"the level refused", [] { sim::FailCall("UpdateProcThreadAttribute", 50, 1); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Fresh(kTen);
        m->SetProtectedLaunch(true);
        row.arrange();
        Item av(kWscAntiVirus);
        EXPECT_EQ(Register(m, av), kWscDone);
        ASSERT_EQ(sim::Launches().size(), 1u);
        EXPECT_EQ(sim::Launches()[0].creationFlags, 0u);
        EXPECT_EQ(sim::Launches()[0].commandLine, ToolLine(u"qorwsc.exe", kRegisterSeven));
        EXPECT_EQ(Logged("CreateProcessW"), 1u + row.attempts);
        EXPECT_EQ(sim::LiveAttributeLists(), 0);
        EXPECT_EQ(sim::LiveHeapBlocks(), 0);
        m->Uninitialize();
        Close();
    }
}

// --- the install folder ----------------------------------------------------

TEST_F(ToolRoadTest, TheFolderIsReadFromTheThirtyTwoBitView) {
    ITarvWSCManager* m = Start(kSeven);
    Item av(kWscAntiVirus);
    EXPECT_EQ(Register(m, av), kWscDone);
    EXPECT_EQ(Logged("RegOpenKeyExW SOFTWARE\\Vorna Security\\Tarv Av\\Setup access=0x20219"), 1u);
    m->Uninitialize();
    // A value in the 64-bit view only is not the product's.
    m = Fresh(kSeven, kWscDone, false);
    sim::SetRegString(false, kSetupKey, u"Path", kInstall);
    EXPECT_EQ(Register(m, av), kWscRejected);
    EXPECT_TRUE(sim::Launches().empty());
    m->Uninitialize();
}

TEST_F(ToolRoadTest, FolderValuesTheToolIsFoundWith) {
    const std::u16string long260(259, u'x');
    struct Row {
        const char* name;
        std::u16string value;
        bool terminated;
        uint32_t type;
        std::u16string folder;  // empty: no start
    };
    const Row rows[] = {
        {"as written", kInstall, true, plat::kRegSz, kInstall},
        {"no closing separator", u"D:\\Tarv", true, plat::kRegSz, u"D:\\Tarv\\"},
        // 520 bytes without a terminator: ours ends it.
        {"a full buffer without terminator", u"C:\\" + std::u16string(256, u'y') + u"\\", false, plat::kRegSz,
         u"C:\\" + std::u16string(256, u'y') + u"\\"},
        {"259 units and the terminator", u"C:\\" + std::u16string(255, u'z') + u"\\", true, plat::kRegSz,
         u"C:\\" + std::u16string(255, u'z') + u"\\"},
        {"too long for 520 bytes", u"C:\\" + long260, true, plat::kRegSz, u""},
        {"empty", u"", true, plat::kRegSz, u""},
        {"not a string", kInstall, true, 2 /* REG_EXPAND_SZ */, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ITarvWSCManager* m = Fresh(kSeven, kWscDone, false);
        std::vector<uint8_t> data;
        for (char16_t c : row.value) data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
        if (row.terminated) data.insert(data.end(), {0, 0});
        sim::SetRegValue(true, kSetupKey, u"Path", row.type, data);
        Item av(kWscAntiVirus);
        EXPECT_EQ(Register(m, av), row.folder.empty() ? kWscRejected : kWscDone);
        if (row.folder.empty()) {
            EXPECT_TRUE(sim::Launches().empty());
        } else {
            ASSERT_EQ(sim::Launches().size(), 1u);
            EXPECT_EQ(ToUtf8(sim::Launches()[0].commandLine),
                      ToUtf8(u"\"" + row.folder + u"doq3wsc.exe\" " + kRegisterSeven));
        }
        m->Uninitialize();
        Close();
    }
}

// --- texts from outside on the command line --------------------------------

TEST_F(ToolRoadTest, TextsThatWouldBreakOutOfTheirQuotesAreRefused) {
    ITarvWSCManager* m = Start(kSeven);
    struct Row {
        const char* name;
        std::u16string displayName;
        std::u16string path;
    };
    const Row rows[] = {
        {"a quote in the name", u"Tarv\" -av:b", u""},
        {"a name ending in a backslash", u"Tarv\\", u""},
        {"a control character in the name", u"Tarv\nx", u""},
        {"a quote in the path", u"Tarv", u"C:\\a\" -fw:d \"b.exe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Item item(kWscAntiVirus, row.displayName);
        if (!row.path.empty()) item.record().path = row.path.c_str();
        EXPECT_EQ(Register(m, item), kWscRejected);
        if (row.path.empty()) {
            EXPECT_EQ(Update(m, item), kWscUpdateFailed);
        }
    }
    EXPECT_TRUE(sim::Launches().empty());
    // A backslash inside a text is a backslash, and a path ends with a file name.
    Item fine(kWscAntiVirus, u"Tarv \\ AV");
    EXPECT_EQ(Register(m, fine), kWscDone);
    EXPECT_EQ(Update(m, fine), kWscDone);
    m->Uninitialize();
}

}  // namespace
}  // namespace wsctest
