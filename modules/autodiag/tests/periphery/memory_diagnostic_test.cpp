// The memory and host-health diagnostic over the simulated process table and
// clock: the warm-up, the limit and its interval (with 64-bit byte counts),
// the host's health and its series, the settings' precedence, and the repair
// that starts the agent's tool with a command line outside text cannot change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <tarv/framework/values.h>
#include <tarv/platform/clock.h>
#include <tarv/platform/registry.h>

#include <tarv/testing/await.h>

#include "memory_diagnostic.h"
#include "periphery_fixture.h"

#if !defined(_WIN32)
#include <tarv/sim/filesystem.h>
#include <tarv/sim/process.h>
#include <tarv/sim/registry.h>
#include <tarv/sim/thread.h>
#endif

namespace autodiag {
namespace {

constexpr uint64_t kMiB = 1048576;

TEST(MemoryRepairLine, TheFolderIsTakenOnlyAsAnAbsoluteFolderWithoutQuotes) {
    struct Row {
        std::u16string install;
        std::optional<std::u16string> folder;
    };
    const Row rows[] = {
        {u"C:\\Agent\\", u"C:\\Agent\\"},
        {u"C:\\Agent", u"C:\\Agent\\"},
        {u"\\\\server\\share\\Agent\\", u"\\\\server\\share\\Agent\\"},
        {u"", std::nullopt},
        {u"Agent\\", std::nullopt},
        {u"\\Agent\\", std::nullopt},
        {u"C:Agent\\", std::nullopt},
        {u"C:\\Agent\" /x \"C:\\", std::nullopt},
        {std::u16string(u"C:\\A\0B", 6), std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(CMemoryDiagnostic::ProgramFolder(r.install), r.folder);
    EXPECT_EQ(CMemoryDiagnostic::RestartCommandLine(u"C:\\Agent\\", {u"xavohost.exe"}),
              u"\"C:\\Agent\\XAVOCU.EXE\" /restartservices xavohost.exe");
    EXPECT_EQ(CMemoryDiagnostic::RestartCommandLine(u"C:\\Agent\\", {}), u"\"C:\\Agent\\XAVOCU.EXE\" /restartservices");
    EXPECT_EQ(CMemoryDiagnostic::RestartCommandLine(u"C:\\A\\", {u"zelkhost.exe", u"xavohost.exe", u"zelkhost.exe"}),
              u"\"C:\\A\\XAVOCU.EXE\" /restartservices zelkhost.exe xavohost.exe")
        << "each name once, in the order found";
}

#if !defined(_WIN32)
class MemoryTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        CMemoryDiagnostic::ForgetModuleValues();
        Bind();
        Put(kCfgHostUptime, Number(10000));
        Put(kCfgInstallFolder, Text(u"C:\\Agent\\"));
        Put(kCfgHostHealthProbe, Number(1));
        Put(kCfgAdvancedProtectionEnabled, new CSimpleSerializable<bool>(true));
        sim::SetFile(u"C:\\Agent\\XAVOCU.EXE", "MZ");
        sim::SetFile(u"D:\\Vorna\\XAVOCU.EXE", "MZ");
    }
    void TearDown() override {
        memory_.Reset();
        ManagerTest::TearDown();
    }
    static ITarvSerializable* Number(uint32_t v) { return new CSimpleSerializable<uint32_t>(v); }
    static ITarvSerializable* Text(const char16_t* v) { return new CSimpleSerializable<std::u16string>(v); }
    void Put(uint32_t item, ITarvSerializable* value) { host.PutValue(0, item, value); }
    CMemoryDiagnostic* Memory() {
        if (!memory_) memory_ = CMemoryDiagnostic::GetInstance();
        return memory_.Get();
    }
    // {error id, extended info} of a check, the pair set beforehand as the manager does.
    std::pair<int32_t, int32_t> Check(uint32_t item) {
        int32_t pair[2] = {0, 0};
        EXPECT_EQ(Memory()->Check(item, pair), 1);
        return {pair[0], pair[1]};
    }
    static void Registry(const char16_t* name, uint32_t value, uint32_t type = plat::kRegDword) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        sim::SetRegValue(true, u"Software\\Vorna Security\\Vorna Service Host", name, type, bytes);
    }
    static void Agent(uint32_t pid, const char16_t* name, uint64_t privateBytes,
                      const char16_t* folder = u"C:\\Agent\\") {
        sim::ProcessEntry p{};
        p.pid = pid;
        p.baseName = name;
        p.imagePath = std::u16string(folder) + name;
        p.privateUsage = privateBytes;
        sim::AddProcess(p);
    }
    size_t Reads(uint32_t item) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", item);
        size_t n = 0;
        for (const std::string& line : host.Calls()) n += line == std::string("Transport.Query 0 ") + hex;
        return n;
    }

    TarvPtr<CMemoryDiagnostic> memory_;
};

TEST_F(MemoryTest, AnObjectOfItsOwnThatAnswersOnlyAsADiagnostic) {
    const uint32_t* items = nullptr;
    uint16_t count = 0;
    EXPECT_EQ(Memory()->GetItems(&items, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(items[0], 15u);
    EXPECT_EQ(items[1], 28u);
    void* out = nullptr;
    EXPECT_EQ(Memory()->QueryInterface(IConfigTransport::kIid, &out), TARV_E_NOINTERFACE);
    EXPECT_EQ(Memory()->QueryInterface(IDiagnostic::kIid, nullptr), TARV_E_INVALIDARG);
    ASSERT_EQ(Memory()->QueryInterface(IDiagnostic::kIid, &out), 0);
    static_cast<IDiagnostic*>(out)->Release();
    // The last reference ends it; the next one starts from the defaults.
    Registry(u"MemoryLimitSize", 100);
    Memory()->LoadSettings();
    EXPECT_EQ(Memory()->MemoryLimit(), 100 * kMiB);
    memory_.Reset();
    EXPECT_EQ(CMemoryDiagnostic::LiveInstances(), 0);
    sim::Reset();
    EXPECT_EQ(Memory()->MemoryLimit(), CMemoryDiagnostic::kDefaultLimit);
    EXPECT_EQ(Memory()->Interval(), 300u);
    EXPECT_TRUE(Memory()->LimitActive());
}

TEST_F(MemoryTest, TheWarmUpKeepsItemsInOrderWithoutMeasuringAnything) {
    Put(kCfgShortWarmUp, new CSimpleSerializable<bool>(true));
    Put(kCfgHostUptime, Number(20));
    Agent(100, u"xavohost.exe", 0xFFFFFFFFull);
    EXPECT_EQ(Check(15).first, 1);
    EXPECT_EQ(Check(28).first, 1);
    EXPECT_EQ(sim::CountCalls("CreateToolhelp32Snapshot"), 0u);
    Put(kCfgHostUptime, Number(25));
    host.ClearCalls();
    Check(15);
    EXPECT_EQ(sim::CountCalls("CreateToolhelp32Snapshot"), 1u) << "measured at 25 s";
    // Over for good: neither flag nor uptime is read again.
    Put(kCfgHostUptime, Number(1));
    host.ClearCalls();
    Check(15);
    Check(28);
    EXPECT_EQ(Reads(kCfgShortWarmUp) + Reads(kCfgHostUptime), 0u);
}

TEST_F(MemoryTest, WithoutTheShortFlagTheWarmUpIsTheInterval) {
    Put(kCfgHostUptime, Number(299));
    Check(15);
    EXPECT_EQ(sim::CountCalls("CreateToolhelp32Snapshot"), 0u);
    Put(kCfgHostUptime, Number(300));
    Check(15);
    EXPECT_EQ(sim::CountCalls("CreateToolhelp32Snapshot"), 1u);
}

TEST_F(MemoryTest, AnUnreadableUptimeEndsTheWarmUpByTheModulesOwnTime) {
    host.PutValue(0, kCfgHostUptime, nullptr);
    Memory();  // the module's time starts with its first use
    Check(15);
    EXPECT_EQ(sim::CountCalls("CreateToolhelp32Snapshot"), 0u);
    sim::AdvanceClock(300 * 1000);
    Check(15);
    EXPECT_EQ(sim::CountCalls("CreateToolhelp32Snapshot"), 1u) << "not in order for ever";
}

TEST_F(MemoryTest, TheLimitMustBeExceededForTheWholeInterval) {
    Registry(u"MemoryLimitSize", 100);
    Memory()->LoadSettings();
    Agent(100, u"XAVOHost.EXE", 100 * kMiB);  // exactly the limit: over
    EXPECT_EQ(Check(15).first, 1);
    sim::AdvanceClock(299 * 1000);
    EXPECT_EQ(Check(15).first, 1);
    EXPECT_TRUE(Memory()->RestartList().empty());
    sim::AdvanceClock(1000);
    EXPECT_EQ(Check(15).first, 35);
    EXPECT_EQ(Memory()->RestartList(), (std::vector<std::u16string>{u"xavohost.exe"})) << "the name as watched";
}

TEST_F(MemoryTest, OneSinceForAllAndClearedOnlyWhenNoneIsOver) {
    Registry(u"MemoryLimitSize", 100);
    Registry(u"MemoryLimitInterval", 60);
    Memory()->LoadSettings();
    sim::ProcessEntry a{};
    a.pid = 100;
    a.baseName = u"zelkhost.exe";
    a.imagePath = u"C:\\Agent\\zelkhost.exe";
    a.privateUsage = 200 * kMiB;
    a.exitTick = plat::GetTickCount() + 30 * 1000;  // ends after 30 s
    sim::AddProcess(a);
    Agent(101, u"celvsvc.exe", 10 * kMiB);
    Check(15);
    sim::AdvanceClock(40 * 1000);
    Agent(102, u"celvsvc.exe", 300 * kMiB);  // another goes over as the first has gone
    Check(15);
    sim::AdvanceClock(20 * 1000);
    EXPECT_EQ(Check(15).first, 35) << "60 s since the first went over";
    // None over: the time starts again.
    Registry(u"MemoryLimitSize", 1000);
    Memory()->LoadSettings();
    EXPECT_EQ(Check(15).first, 1);
    Registry(u"MemoryLimitSize", 100);
    Memory()->LoadSettings();
    EXPECT_EQ(Check(15).first, 1);
    sim::AdvanceClock(60 * 1000);
    EXPECT_EQ(Check(15).first, 35);
}

TEST_F(MemoryTest, LimitsOfFourGigabytesAndMoreDoNotWrap) {
    struct Row {
        uint32_t mib;
        uint64_t usage;
        int32_t error;
    };
    const Row rows[] = {
        {4096, 2048 * kMiB, 1},          // 4 GiB: 0 in 32 bits, every process over
        {5000, 1000 * kMiB, 1},          // 904 MiB in 32 bits
        {5000, 5000 * kMiB, 35},
        {4096, 4096 * kMiB + 1, 35},
    };
    Registry(u"MemoryLimitInterval", 0);
    for (const Row& r : rows) {
        sim::Reset();
        Registry(u"MemoryLimitInterval", 0);
        Registry(u"MemoryLimitSize", r.mib);
        Agent(100, u"wixtservice.exe", r.usage);
        Memory()->LoadSettings();
        EXPECT_EQ(Memory()->MemoryLimit(), uint64_t{r.mib} * kMiB);
        EXPECT_EQ(Check(15).first, r.error) << r.mib << " MiB, " << r.usage << " bytes";
    }
}

TEST_F(MemoryTest, TwoProcessesOfOneNameAreListedTwiceAndRestartedOnce) {
    Registry(u"MemoryLimitSize", 100);
    Registry(u"MemoryLimitInterval", 0);
    Memory()->LoadSettings();
    Agent(100, u"zelkhost.exe", 500 * kMiB);
    Agent(101, u"zelkhost.exe", 600 * kMiB);
    EXPECT_EQ(Check(15).first, 35);
    EXPECT_EQ(Memory()->RestartList(), (std::vector<std::u16string>{u"zelkhost.exe", u"zelkhost.exe"}));
    ASSERT_TRUE(Memory()->Repair(35));
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_EQ(sim::Launches()[0].commandLine, u"\"C:\\Agent\\XAVOCU.EXE\" /restartservices zelkhost.exe");
    EXPECT_EQ(sim::Launches()[0].applicationName, u"C:\\Agent\\XAVOCU.EXE");
}

TEST_F(MemoryTest, OnlyTheAgentsOwnProcessesThatCanBeMeasuredCount) {
    Registry(u"MemoryLimitSize", 100);
    Registry(u"MemoryLimitInterval", 0);
    Memory()->LoadSettings();
    Agent(100, u"xavohost.exe", 900 * kMiB, u"C:\\Users\\mallory\\");  // a user's own, named like ours
    sim::ProcessEntry closed{};
    closed.pid = 101;
    closed.baseName = u"celvsvc.exe";
    closed.imagePath = u"C:\\Agent\\celvsvc.exe";
    closed.privateUsage = 900 * kMiB;
    closed.openLimited = closed.openFull = false;
    sim::AddProcess(closed);
    const int32_t handles = sim::LiveHandles();
    EXPECT_EQ(Check(15).first, 1);
    EXPECT_EQ(sim::LiveHandles(), handles) << "every process opened was closed";
    // Opened for the counters alone: the limited query first, the full
    // query only where that failed (Windows before Vista).
    std::vector<std::string> opens;
    for (const std::string& line : sim::CallLog())
        if (line.rfind("OpenProcess", 0) == 0) opens.push_back(line);
    EXPECT_EQ(opens, (std::vector<std::string>{"OpenProcess 100 " + std::to_string(0x1010),
                                               "OpenProcess 101 " + std::to_string(0x1010),
                                               "OpenProcess 101 " + std::to_string(0x410)}));
}

// The install folder and the image paths name one place in several forms:
// a \\?\ prefix or a short (8.3) name on either side still counts the
// process as the agent's.
TEST_F(MemoryTest, TheAgentsProcessesCountWhateverFormTheirPathsAreWrittenIn) {
    struct Row {
        const char16_t* install;
        const char16_t* imageFolder;
        int32_t error;  // 35: counted as the agent's
    };
    const Row rows[] = {
        {u"C:\\PROGRA~1\\VORNAA~1\\", u"C:\\Program Files\\Vorna Agent\\", 35},
        {u"C:\\Program Files\\Vorna Agent\\", u"C:\\PROGRA~1\\VORNAA~1\\", 35},
        {u"\\\\?\\C:\\Program Files\\Vorna Agent\\", u"C:\\Program Files\\Vorna Agent\\", 35},
        {u"C:\\Program Files\\Vorna Agent", u"\\\\?\\C:\\PROGRA~1\\Vorna Agent\\", 35},
        {u"\\\\?\\UNC\\server\\share\\Agent\\", u"\\\\server\\share\\Agent\\", 35},
        {u"C:\\PROGRA~1\\", u"C:\\Users\\mallory\\", 1},  // another folder, whatever its form
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.install, r.install + std::char_traits<char16_t>::length(r.install)));
        TearDown();
        SetUp();
        Registry(u"MemoryLimitSize", 100);
        Registry(u"MemoryLimitInterval", 0);
        Memory()->LoadSettings();
        sim::SetFile(u"C:\\Program Files\\Vorna Agent\\xavohost.exe", "MZ");  // the running program
        sim::SetShortName(u"C:\\Program Files", u"PROGRA~1");
        sim::SetShortName(u"C:\\Program Files\\Vorna Agent", u"VORNAA~1");
        Put(kCfgInstallFolder, Text(r.install));
        Agent(200, u"xavohost.exe", 900 * kMiB, r.imageFolder);
        EXPECT_EQ(Check(15).first, r.error);
    }
}

// The host-health check asks the host outside the object's lock: a host
// that takes its time answering holds up no reader of the restart list.
TEST_F(MemoryTest, TheHostHealthCheckAsksTheHostOutsideTheObjectsLock) {
    host.PutValue(0, kCfgAdvancedProtectionEnabled, nullptr);
    Memory();  // made here, before the threads that share it
    const std::string read = "Transport.Query 0 0x2004001";
    host.HoldCalls(read);
    std::atomic<bool> listed{false};
    tarv_testing::Threads threads([&] {
        host.HoldCalls(read, false);
        host.ReleaseHeldCalls();
    });
    std::pair<int32_t, int32_t> checked;
    threads.Start([&] { checked = Check(28); });
    TARV_AWAIT(host.HeldCalls() == 1, "the check's read of the host's health");
    threads.Start([&] {
        Memory()->RestartList();
        listed = true;
    });
    EXPECT_TRUE(tarv_testing::Await([&] { return listed.load(); }))
        << "the restart list waited for the host's answer";
    host.HoldCalls(read, false);
    host.ReleaseHeldCalls();
    threads.Join();
    EXPECT_EQ(checked.first, 58);
    EXPECT_EQ(Memory()->RestartList(), (std::vector<std::u16string>{u"xavohost.exe"}));
}

TEST_F(MemoryTest, HostHealthFailuresCountInSeriesOfThirty) {
    host.PutValue(0, kCfgAdvancedProtectionEnabled, nullptr);
    struct Row {
        uint32_t failure;
        int32_t series;
    };
    const Row rows[] = {{1, 1}, {2, 1}, {30, 1}, {31, 2}, {60, 2}, {61, 3}};
    uint32_t done = 0;
    for (const Row& r : rows) {
        std::pair<int32_t, int32_t> last;
        while (done < r.failure) {
            last = Check(28);
            ++done;
        }
        EXPECT_EQ(last, std::make_pair(58, r.series)) << "failure " << r.failure;
    }
    EXPECT_EQ(Memory()->RestartList(), (std::vector<std::u16string>{u"xavohost.exe"}));
    host.PutValue(0, kCfgAdvancedProtectionEnabled, new CSimpleSerializable<bool>(false));
    EXPECT_EQ(Check(28), std::make_pair(1, 0)) << "readable means healthy, whatever its value";
    EXPECT_TRUE(Memory()->RestartList().empty());
}

TEST_F(MemoryTest, TheFilterComponentDecidesWhenTheFirstItemIsUnreadable) {
    host.PutValue(0, kCfgHostHealthProbe, nullptr);
    EXPECT_EQ(Check(28).first, 1) << "absent filter: the second item decides";
    host.SetComponentPresent(u"GROLAFLT", true);
    host.ClearCalls();
    EXPECT_EQ(Check(28).first, 58);
    EXPECT_EQ(Reads(kCfgAdvancedProtectionEnabled), 0u) << "stopped at the filter";
    EXPECT_EQ(Memory()->RestartList(), (std::vector<std::u16string>{u"xavohost.exe"}));
}

TEST_F(MemoryTest, AHostCheckDoesNotRestartWhatAMemoryCheckFound) {
    Registry(u"MemoryLimitSize", 100);
    Registry(u"MemoryLimitInterval", 0);
    Memory()->LoadSettings();
    Agent(100, u"zelkhost.exe", 500 * kMiB);
    EXPECT_EQ(Check(15).first, 35);
    host.PutValue(0, kCfgAdvancedProtectionEnabled, nullptr);
    EXPECT_EQ(Check(28).first, 58);
    EXPECT_EQ(Memory()->RestartList(), (std::vector<std::u16string>{u"xavohost.exe"}));
}

TEST_F(MemoryTest, RepairStartsTheToolOrSaysWhyNot) {
    host.PutValue(0, kCfgAdvancedProtectionEnabled, nullptr);
    Check(28);
    struct Row {
        const char* what;
        const char16_t* folder;  // null: unreadable
        uint32_t active;
        int32_t error;
        bool fail;
        bool answer;
        const char16_t* line;  // null: nothing started
    };
    const Row rows[] = {
        {"host health", u"C:\\Agent\\", 1, 58, false, true, u"\"C:\\Agent\\XAVOCU.EXE\" /restartservices xavohost.exe"},
        {"limit off: memory repairs nothing", u"C:\\Agent\\", 0, 35, false, true, nullptr},
        {"limit off: the host is still repaired", u"C:\\Agent\\", 0, 58, false, true,
         u"\"C:\\Agent\\XAVOCU.EXE\" /restartservices xavohost.exe"},
        {"no separator", u"D:\\Vorna", 1, 58, false, true, u"\"D:\\Vorna\\XAVOCU.EXE\" /restartservices xavohost.exe"},
        {"folder unreadable", nullptr, 1, 58, false, false, nullptr},
        {"a quote in the folder", u"C:\\A\" /x \"", 1, 58, false, false, nullptr},
        {"empty folder", u"", 1, 58, false, false, nullptr},
        {"the start fails", u"C:\\Agent\\", 1, 58, true, false, nullptr},
    };
    for (const Row& r : rows) {
        Registry(u"MemoryLimitActive", r.active);
        Memory()->LoadSettings();
        host.PutValue(0, kCfgInstallFolder, r.folder ? Text(r.folder) : nullptr);
        const size_t before = sim::Launches().size();
        if (r.fail) sim::FailCall("CreateProcessW", plat::kErrorFileNotFound, 1);
        EXPECT_EQ(Memory()->Repair(r.error), r.answer) << r.what;
        if (r.line == nullptr) {
            EXPECT_EQ(sim::Launches().size(), before) << r.what;
        } else {
            ASSERT_EQ(sim::Launches().size(), before + 1) << r.what;
            EXPECT_EQ(sim::Launches().back().commandLine, r.line) << r.what;
            EXPECT_FALSE(sim::Launches().back().inheritHandles) << r.what;
        }
    }
}

TEST_F(MemoryTest, TheRegistryWinsOverTheConfigurationAndOnlyNumbersCount) {
    host.PutValue(0, kCfgMemoryLimitActive, new CSimpleSerializable<bool>(true));
    host.PutValue(0, kCfgMemoryLimitSize, Number(100));
    host.PutValue(0, kCfgMemoryLimitInterval, Number(60));
    Memory()->LoadSettings();
    EXPECT_EQ(Memory()->MemoryLimit(), 100 * kMiB);
    EXPECT_EQ(Memory()->Interval(), 60u);
    EXPECT_TRUE(Memory()->LimitActive());
    Registry(u"MemoryLimitSize", 200);
    Registry(u"MemoryLimitActive", 2);
    Registry(u"MemoryLimitInterval", 30);
    Memory()->LoadSettings();
    EXPECT_EQ(Memory()->MemoryLimit(), 200 * kMiB);
    EXPECT_FALSE(Memory()->LimitActive()) << "active only when exactly 1";
    EXPECT_EQ(Memory()->Interval(), 30u);
    // A value of another type is no setting.
    Registry(u"MemoryLimitSize", 300, plat::kRegBinary);
    Memory()->LoadSettings();
    EXPECT_EQ(Memory()->MemoryLimit(), 100 * kMiB);
}
#endif

}  // namespace
}  // namespace autodiag
