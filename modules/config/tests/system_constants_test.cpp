// The system constants over the simulated platform: the kept values, the
// reference clock and its derived clocks, the machine id through its
// library, registry facts, folders, the host name and the process counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tarv/agent/host_init.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sysinfo.h>
#include <tarv/sim/calls.h>
#include <tarv/sim/clock.h>
#include <tarv/sim/codepage.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/folders.h>
#include <tarv/sim/hostname.h>
#include <tarv/sim/module.h>
#include <tarv/sim/process.h>
#include <tarv/sim/processinfo.h>
#include <tarv/sim/registry.h>
#include <tarv/sim/sysinfo.h>
#include <tarv/sim/thread.h>
#include <tarv/sim/time.h>
#include <tarv/standins/service_host.h>

#include "fake_config.h"
#include "runtime_libraries.h"
#include "serializable_list_int.h"
#include "system_constants.h"

namespace ctrlcfg {
namespace {

constexpr char16_t kInstall[] = u"C:\\Program Files\\Tarv\\";
constexpr char16_t kProductKey[] = u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup";
constexpr char16_t kCompanyKey[] = u"SOFTWARE\\Vorna Software\\Setup";

// The machine-id library a test registers, its answers scripted.
struct Muid {
    static inline int32_t init = 1;
    static inline const char16_t* text = u"MUID-1";
    static inline int inits = 0, gets = 0, releases = 0;
};
extern "C" int32_t MuidInit(int32_t v) { return ++Muid::inits, v == 1 ? Muid::init : 0; }
extern "C" void MuidRelease() { ++Muid::releases; }
extern "C" const char16_t* MuidGet() { return ++Muid::gets, Muid::text; }
extern "C" int32_t MuidOther() { return 0; }

sim::Exports MuidExports(const char* without = nullptr) {
    sim::Exports e{{"qorMuid_InitLibrary", reinterpret_cast<void*>(&MuidInit)},
                   {"qorMuid_ReleaseLibrary", reinterpret_cast<void*>(&MuidRelease)},
                   {"qorMuid_GetMuid", reinterpret_cast<void*>(&MuidGet)},
                   {"qorMuid_IsThisMyMuid", reinterpret_cast<void*>(&MuidOther)},
                   {"qorMuid_CalculateAndSetMuid", reinterpret_cast<void*>(&MuidOther)}};
    if (without) e.erase(without);
    return e;
}

class Constants : public ::testing::Test {
public:
    void SetUp() override {
        RegisterModuleTypes();
        sim::Reset();
        ForgetConstantCaches();
        sim::SetModuleFileName(std::u16string(kInstall) + u"xavohost.exe");
        Muid::init = 1;
        Muid::text = u"MUID-1";
        Muid::inits = Muid::gets = Muid::releases = 0;
    }
    void TearDown() override {
        if (cfg != nullptr) {
            EXPECT_EQ(cfg->Release(), 0);
        }
        EXPECT_EQ(MachineIdLibrary().UseCount(), 0);
        EXPECT_EQ(sim::LoadedModules(), 0);
        sim::FollowMachineTime();
    }
    void Install(const std::string& versionIni) {
        sim::SetRegString(true, kProductKey, u"Path", kInstall);
        sim::SetFile(std::u16string(kInstall) + u"VERSION.INI", versionIni);
    }
    CXAVOModCtrlConsts* Make(bool hostInfo = false) {
        if (cfg != nullptr) {
            EXPECT_EQ(cfg->Release(), 0);
        }
        if (hostInfo) {
            standin::ServiceHost host;
            cfg = CXAVOModCtrlConsts::Create(host.Host());
        } else {
            cfg = CXAVOModCtrlConsts::Create(nullptr);
        }
        return cfg;
    }
    template <class T>
    TarvResult Read(uint32_t id, T* value) {
        TarvLocalValue<T> out{*value};
        const TarvResult r = cfg->GetValue(7, id, &out);
        *value = out.Value();
        return r;
    }
    template <class T>
    T Get(uint32_t id) {
        T v{};
        EXPECT_EQ(Read(id, &v), 0) << std::hex << id;
        return v;
    }
    template <class T>
    TarvResult Write(uint32_t id, const T& value) {
        TarvLocalValue<T> v{value};
        return cfg->SetValue(3, 11, id, &v);
    }

    CXAVOModCtrlConsts* cfg = nullptr;
};

// ---- kept values ------------------------------------------------------------------

TEST_F(Constants, KeptFromTheHostsStartUpInformationAndTheVersionFile) {
    Install("[VERSION]\r\nVERSION=10.2.3\r\nBUILD_DATE=10/06/2023 08:30:00\r\n[MODULES]\r\nJOV=5\r\n");
    Make(true);
    // The stand-in host answers a different value in every slot.
    const std::vector<std::pair<uint32_t, uint32_t>> words = {
        {0x4009702u, 0x1090u}, {0x4009703u, 0x1021u}, {0x4009704u, 0x1022u}, {0x4009705u, 0x1011u},
        {0x4009706u, 0x1012u}, {0x4009713u, 0x10A0u}, {0x4009717u, 0x1000u}, {0x4009721u, 4u},
        {0x4009722u, 2u}};
    for (auto [id, value] : words) EXPECT_EQ(Get<uint32_t>(id), value) << std::hex << id;
    EXPECT_TRUE(Get<bool>(0x4009707u)) << "byte 4 of the record";
    EXPECT_EQ(Get<std::string>(0x4009708u), "10.2.3");
    EXPECT_EQ(Get<std::string>(0x400970Fu), "5");
    EXPECT_EQ(cfg->StoredIds(), (std::vector<uint32_t>{0x4009702u, 0x4009703u, 0x4009704u, 0x4009705u, 0x4009706u,
                                                       0x4009707u, 0x4009713u, 0x4009717u, 0x4009721u, 0x4009722u,
                                                       0x4009708u, 0x400970Cu, 0x400970Fu}));
    std::vector<uint32_t> listed(std::begin(kComputedConstants), std::end(kComputedConstants));
    for (uint32_t id : cfg->StoredIds()) listed.push_back(id);
    EXPECT_EQ(testing::EnumeratedIds(cfg), listed) << "the 23 computed ids, then the kept ones";
    EXPECT_EQ(Write(0x4009708u, std::string("x")), TARV_E_READONLY);
    EXPECT_EQ(Get<std::string>(0x4009708u), "10.2.3");

    Make(false);
    EXPECT_EQ(cfg->StoredIds(), (std::vector<uint32_t>{0x4009721u, 0x4009722u, 0x4009708u, 0x400970Cu, 0x400970Fu}))
        << "without the host's start-up information";
    uint32_t none = 9;
    EXPECT_EQ(Read(0x4009702u, &none), TARV_E_NOTAVAILABLE);
    EXPECT_EQ(Read(0x4009700u, &none), TARV_E_NOTAVAILABLE);
    EXPECT_EQ(Read(0x400972Eu, &none), TARV_E_NOTAVAILABLE);
    EXPECT_EQ(none, 9u);
    for (auto call : {+[](IConfigurable* c) { return c->BeginUpdate(1); },
                      +[](IConfigurable* c) { return c->EndUpdate(1); },
                      +[](IConfigurable* c) { return c->ResetProfile(1); },
                      +[](IConfigurable* c) { return c->CopyProfile(1, 2); },
                      +[](IConfigurable* c) { return c->RemoveProfile(1); }}) {
        EXPECT_EQ(call(cfg), 0);
    }
    EXPECT_EQ(cfg->GetValue(0, kCfgUtcNow, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(cfg->SetValue(0, 0, kCfgReferenceTime, nullptr), TARV_E_INVALIDARG);
    EXPECT_EQ(cfg->EnumerateIds(nullptr), TARV_E_INVALIDARG);
}

// ---- the reference clock ------------------------------------------------------------

TEST_F(Constants, ReferenceTimeAgainstTheBuildDate) {
    struct Case {
        const char* buildDate;  // null: no BUILD_DATE line
        int64_t reference;
        TarvResult expected;
    };
    const Case cases[] = {
        {"10/06/2023 08:30:00", 1683793799, TARV_E_REJECTED},
        {"10/06/2023 08:30:00", 1683793800, 0},
        {" 10/06/2023 08:30:00", 1683793799, TARV_E_REJECTED},  // the leading space parses
        {"10/06/2023 08:30:00", 0, TARV_E_REJECTED},
        {nullptr, 5, 0},
        {"2023-06-10", 5, 0},
        {"31/02/2023 00:00:00", 5, 0},  // no such date: no check
        {"10/06/2023", 5, 0},
        {"10/06/2023 08:30:00", 9223372036, 0},
        {"10/06/2023 08:30:00", 9223372037, TARV_E_REJECTED},  // its ns would overflow
        {nullptr, -9223372037, TARV_E_REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.buildDate ? c.buildDate : "(none)") + " " + std::to_string(c.reference));
        Install(c.buildDate ? std::string("[VERSION]\nBUILD_DATE=") + c.buildDate + "\n" : "[VERSION]\n");
        Make();
        EXPECT_EQ(Write(kCfgReferenceTime, c.reference), c.expected);
        int64_t got = -1;
        EXPECT_EQ(Read(kCfgReferenceTime, &got), c.expected == 0 && c.reference != 0 ? 0 : TARV_E_NOTSET);
        if (c.expected == 0 && c.reference != 0) {
            EXPECT_EQ(got, c.reference);
        }
        EXPECT_EQ(cfg->StoredIds().size(), c.buildDate ? 3u : 2u) << "the build-date lookup keeps nothing";
    }
}

TEST(BuildDate, ReadAsTheCLibraryScansIt) {
    std::vector<std::string> texts = {"10/06/2023 08:30:00", " 10/06/2023 08:30:00", "1/6/2023 8:30:0",
                                      "10/06/2023\t\n08:30:00", "10 /06/2023 08:30:00", "10/ 06/2023 08:30:00",
                                      "2023-06-10", "10/06/2023", "10/06/20238:30:00", "100/06/2023 08:30:00",
                                      "-1/+6/-123 -8:+3:-0", "10/06/99999 1:2:3", "10/06/2023 1:2:3 tail",
                                      "10/06/2023 99999999999999:2:3", "", "a", "1/", "+/1/1 1:1:1",
                                      "10/06/2023 08:30:", "10/06/2023 08:30:x", "10/06/2023 08 30 00"};
    std::mt19937 rng(7);
    const char alphabet[] = "0123456789/: +-\t";
    for (int i = 0; i < 2000; ++i) {
        std::string t;
        for (int n = int(rng() % 24); n > 0; --n) t.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        short f[6] = {};
        const bool theirs = std::sscanf(t.c_str(), "%2hd/%2hd/%4hd %hd:%hd:%hd", &f[0], &f[1], &f[2], &f[3], &f[4],
                                        &f[5]) == 6;
        plat::SystemTime st{};
        ASSERT_EQ(ParseBuildDate(t, &st), theirs) << "'" << t << "'";
        if (theirs && std::string(t).find("99999999999999") == std::string::npos) {
            EXPECT_EQ(st.wDay, uint16_t(f[0])) << t;
            EXPECT_EQ(st.wMonth, uint16_t(f[1])) << t;
            EXPECT_EQ(st.wYear, uint16_t(f[2])) << t;
            EXPECT_EQ(st.wHour, uint16_t(f[3])) << t;
            EXPECT_EQ(st.wMinute, uint16_t(f[4])) << t;
            EXPECT_EQ(st.wSecond, uint16_t(f[5])) << t;
        }
    }
}

TEST_F(Constants, ReferenceTimeOfAnotherTypeIsZero) {
    Make();
    EXPECT_EQ(Write(kCfgReferenceTime, int64_t(5000)), 0);
    EXPECT_EQ(Write(kCfgReferenceTime, uint32_t(7000)), 0) << "taken as 0";
    int64_t got = 0;
    EXPECT_EQ(Read(kCfgReferenceTime, &got), TARV_E_NOTSET) << "0 un-sets the reference";
    EXPECT_EQ(Write(kCfgUtcNow, int64_t(1)), TARV_E_READONLY);
}

TEST_F(Constants, DerivedClocks) {
    Make();
    sim::SetSystemTime(2000000000);
    for (uint32_t id : {kCfgReferenceTime, item::kReferenceByWallClock, item::kReferenceBySteadyClock,
                        item::kReferenceNanoseconds}) {
        int64_t v = -1;
        EXPECT_EQ(Read(id, &v), TARV_E_NOTSET) << std::hex << id;
        EXPECT_EQ(v, -1);
    }
    EXPECT_EQ(Get<int64_t>(kCfgUtcNow), 2000000000);
    const uint64_t ms0 = Get<uint64_t>(kCfgSteadyMilliseconds);

    ASSERT_EQ(Write(kCfgReferenceTime, int64_t(1000)), 0);
    EXPECT_EQ(Get<int64_t>(item::kReferenceBySteadyClock), 1000);
    EXPECT_EQ(Get<int64_t>(item::kReferenceNanoseconds), 1000 * 1000000000LL);
    sim::AdvanceClock(1);
    EXPECT_EQ(Get<int64_t>(item::kReferenceBySteadyClock), 1001) << "a part of a second counts whole";
    sim::AdvancePerformanceCounter(1234);  // 123,400 ns at 10 MHz
    EXPECT_EQ(Get<int64_t>(item::kReferenceNanoseconds), 1000 * 1000000000LL + 1000000 + 123400);
    sim::AdvanceClock(1499);
    EXPECT_EQ(Get<int64_t>(item::kReferenceBySteadyClock), 1002);
    EXPECT_EQ(Get<uint64_t>(kCfgSteadyMilliseconds), ms0 + 1500);
    EXPECT_EQ(Get<uint64_t>(item::kSteadyNanoseconds) / 1000000u, ms0 + 1500);
    EXPECT_EQ(Get<int64_t>(item::kReferenceByWallClock), 1000);
    sim::AdvanceSystemTime(42);
    EXPECT_EQ(Get<int64_t>(item::kReferenceByWallClock), 1042) << "follows the wall clock";
    sim::AdvanceSystemTime(-100);
    EXPECT_EQ(Get<int64_t>(item::kReferenceByWallClock), 942) << "and when it goes back";
    uint32_t narrow = 3;
    EXPECT_EQ(Read(kCfgSteadyMilliseconds, &narrow), 0) << "a reader of another type";
    EXPECT_EQ(narrow, 3u) << "keeps its value";
}

// ---- the machine id ---------------------------------------------------------------

TEST_F(Constants, MachineIdThroughItsLibrary) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        TarvResult expected;
        int inits, releases;
    };
    const std::u16string lib = std::u16string(kInstall) + u"QORMuid.dll";
    const Case cases[] = {
        {"no library", [] {}, TARV_E_BADDATA, 0, 0},
        {"an entry point missing", [&] { sim::RegisterModule(lib, MuidExports("qorMuid_CalculateAndSetMuid")); },
         TARV_E_BADDATA, 0, 0},
        {"not initialised", [&] { sim::RegisterModule(lib, MuidExports()), Muid::init = 0; }, TARV_E_BADDATA, 1,
         0},
        {"no text", [&] { sim::RegisterModule(lib, MuidExports()), Muid::text = nullptr; }, TARV_E_BADDATA, 1, 1},
        {"found", [&] { sim::RegisterModule(lib, MuidExports()); }, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange();
        Make();
        std::u16string id = u"unchanged";
        EXPECT_EQ(Read(kCfgMachineId, &id), c.expected);
        EXPECT_EQ(id, c.expected == 0 ? u"MUID-1" : u"unchanged");
        EXPECT_EQ(Muid::inits, c.inits);
        EXPECT_EQ(Muid::releases, c.releases) << "released only after it initialised";
        EXPECT_EQ(MachineIdLibrary().UseCount(), 0);
        EXPECT_EQ(sim::LoadedModules(), 0) << "unloaded after use";
        Read(kCfgMachineId, &id);
        EXPECT_EQ(sim::CountCalls("LoadLibraryExW C:\\Program Files\\Tarv\\QORMuid.dll 8"), c.expected == 0 ? 1u : 2u)
            << "found once for the object's life; otherwise looked up again";
    }
}

TEST_F(Constants, MachineIdReadByManyThreadsAtOnce) {
    sim::RegisterModule(std::u16string(kInstall) + u"QORMuid.dll", MuidExports());
    Make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i) {
                TarvLocalValue<std::u16string> v;
                EXPECT_EQ(cfg->GetValue(0, kCfgMachineId, &v), 0);
                EXPECT_EQ(v.Value(), u"MUID-1");
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(Muid::inits, 1) << "looked up once";
}

// ---- registry facts and folders --------------------------------------------------

TEST_F(Constants, RegistryFacts) {
    Make();
    std::u16string guid;
    EXPECT_EQ(Read(kCfgMachineGuid, &guid), TARV_E_BADDATA);
    sim::SetRegString(false, u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid", u"1234-abcd");
    EXPECT_EQ(Get<std::u16string>(kCfgMachineGuid), u"1234-abcd");
    EXPECT_GE(sim::CountCalls("RegOpenKeyExW SOFTWARE\\Microsoft\\Cryptography access=0x20119"), 2u)
        << "read in the 64-bit view";
    // A value that fills the 1,024 bytes without a terminator is read
    // within them.
    sim::SetRegString(false, u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid", std::u16string(512, u'g'), false);
    EXPECT_EQ(Get<std::u16string>(kCfgMachineGuid), std::u16string(512, u'g'));
    sim::SetRegValue(false, u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid", plat::kRegDword, {1, 0, 0, 0});
    EXPECT_EQ(Read(kCfgMachineGuid, &guid), TARV_E_BADDATA) << "no text";

    const char16_t* key = u"SYSTEM\\CurrentControlSet\\Services\\JOVTREML\\Parameters\\Internal";
    uint32_t mode = 0;
    EXPECT_EQ(Read(kCfgManagementMode, &mode), TARV_E_BADDATA);
    for (auto [stored, answered] : {std::pair{1u, 2u}, {0u, 1u}, {2u, 1u}}) {
        sim::SetRegValue(false, key, u"ZOVMgmtMode", plat::kRegDword,
                         {uint8_t(stored), 0, 0, 0});
        EXPECT_EQ(Get<uint32_t>(kCfgManagementMode), answered) << stored;
    }
    sim::SetRegValue(false, key, u"ZOVMgmtMode", plat::kRegBinary, {1, 0, 0, 0, 0});
    EXPECT_EQ(Read(kCfgManagementMode, &mode), TARV_E_BADDATA) << "more than four bytes";
}

TEST_F(Constants, DataFolderIsKeptOnlyOnceItIsWhole) {
    Make();
    EXPECT_EQ(Get<std::u16string>(kCfgDataFolder), u"C:\\ProgramData") << "no setup key: the common folder";
    sim::SetRegString(true, kCompanyKey, u"InitialCompanyName", u"Vorna");
    EXPECT_EQ(Get<std::u16string>(kCfgDataFolder), u"C:\\ProgramData\\Vorna") << "looked up again";
    sim::SetRegString(true, kCompanyKey, u"InitialProductName", u"Tarv");
    EXPECT_EQ(Get<std::u16string>(kCfgDataFolder), u"C:\\ProgramData\\Vorna\\Tarv");
    EXPECT_EQ(Get<std::string>(kCfgDataFolder), "C:\\ProgramData\\Vorna\\Tarv") << "the narrow form";
    sim::SetRegString(true, kCompanyKey, u"InitialProductName", u"Other");
    EXPECT_EQ(Get<std::u16string>(kCfgDataFolder), u"C:\\ProgramData\\Vorna\\Tarv") << "kept for the process";
    EXPECT_EQ(Get<std::string>(kCfgDataFolder), "C:\\ProgramData\\Vorna\\Tarv");
    sim::SetKnownFolder(plat::kCsidlCommonAppData, u"");
    ForgetConstantCaches();
    std::u16string none = u"x";
    EXPECT_EQ(Read(kCfgDataFolder, &none), TARV_E_BADDATA);
}

TEST_F(Constants, InstallFolderInBothForms) {
    Make();
    std::u16string wide;
    std::string narrow;
    EXPECT_EQ(Read(kCfgInstallFolder, &wide), TARV_E_BADDATA);
    EXPECT_EQ(Read(kCfgInstallFolder, &narrow), TARV_E_BADDATA);
    sim::SetRegString(true, kProductKey, u"Path", u"C:\\Programme\\T\u00E4rv\\");
    EXPECT_EQ(Get<std::u16string>(kCfgInstallFolder), u"C:\\Programme\\T\u00E4rv\\");
    EXPECT_EQ(Get<std::string>(kCfgInstallFolder), "C:\\Programme\\T\xC3\xA4rv\\") << "UTF-8";
    ForgetConstantCaches();
    sim::SetRegString(true, kProductKey, u"Path", std::u16string(200, u'\u20AC'));
    EXPECT_EQ(Get<std::u16string>(kCfgInstallFolder).size(), 200u);
    EXPECT_EQ(Read(kCfgInstallFolder, &narrow), TARV_E_BADDATA) << "600 bytes of UTF-8 do not fit in 511";
    ForgetConstantCaches();
    sim::SetRegString(true, kProductKey, u"Path", std::u16string(260, u'p'));
    EXPECT_EQ(Read(kCfgInstallFolder, &wide), TARV_E_BADDATA) << "longer than 259 units";
}

struct Oobe {
    static inline int32_t flag = 1, result = 1;
    static int32_t Complete(int32_t* f) { return *f = flag, result; }
};

TEST_F(Constants, OutOfBoxExperience) {
    Make();
    EXPECT_TRUE(Get<bool>(kCfgOobeComplete)) << "a system without the function";
    EXPECT_EQ(sim::CountCalls("GetProcAddress OOBEComplete"), 1u);
    Get<bool>(kCfgOobeComplete);
    EXPECT_EQ(sim::CountCalls("GetProcAddress OOBEComplete"), 1u) << "looked up once, also when missing";
    ForgetConstantCaches();
    sim::AddSystemExport(u"kernel32.dll", "OOBEComplete", reinterpret_cast<void*>(&Oobe::Complete));
    for (auto [flag, result, answer] : {std::tuple{1, 1, true}, {0, 1, false}, {0, 0, true}, {2, 1, false}}) {
        Oobe::flag = flag;
        Oobe::result = result;
        EXPECT_EQ(Get<bool>(kCfgOobeComplete), answer) << flag << " " << result;
    }
}

// ---- the host name and the process ---------------------------------------------------

TEST_F(Constants, HostName) {
    Make();
    EXPECT_EQ(Get<std::u16string>(kCfgHostName), u"SIMHOST");
    sim::SetAnsiCodePage(1252);
    sim::SetOfficialHostName("h\xE9te.example");
    EXPECT_EQ(Get<std::u16string>(kCfgHostName), u"h\u00E9te.example") << "from the ANSI code page";
    std::u16string name = u"x";
    sim::SetOfficialHostName(std::string(256, 'n'));
    EXPECT_EQ(Read(kCfgHostName, &name), TARV_E_NOTAVAILABLE) << "longer than 255 bytes";
    sim::SetOfficialHostName(std::string(255, 'n'));
    EXPECT_EQ(Get<std::u16string>(kCfgHostName).size(), 255u);
    sim::SetOfficialHostName(std::nullopt);
    EXPECT_EQ(Read(kCfgHostName, &name), TARV_E_NOTAVAILABLE);
    sim::FailCall("gethostname", 10093);
    EXPECT_EQ(Read(kCfgHostName, &name), TARV_E_NOTAVAILABLE);
}

TEST_F(Constants, ProcessCountersLandOnTheirIds) {
    sim::OwnProcess own;
    own.pid = 777;
    own.threads = 13;
    own.handles = 321;
    own.memory.PrivateUsage = 0x10001;
    own.memory.PeakPagefileUsage = 0x20002;
    own.memory.WorkingSetSize = 0x30003;
    own.memory.PeakWorkingSetSize = 0x40004;
    own.memory.PageFaultCount = 55;
    sim::SetSystemTime(1700000000);
    own.creation = plat::FileTime{0, 0};
    sim::SetOwnProcess(own);
    sim::AddProcess({778, u"other.exe", 0xFFFFFFFFu, true, true, 99});
    Make();
    EXPECT_EQ(Get<uint64_t>(item::kPrivateBytes), 0x10001u);
    EXPECT_EQ(Get<uint64_t>(item::kPeakPagefile), 0x20002u);
    EXPECT_EQ(Get<uint64_t>(kCfgWorkingSet), 0x30003u);
    EXPECT_EQ(Get<uint64_t>(item::kPeakWorkingSet), 0x40004u);
    EXPECT_EQ(Get<uint32_t>(item::kPageFaults), 55u);
    EXPECT_EQ(Get<uint32_t>(kCfgThreads), 13u) << "this process's entry, not another's";
    EXPECT_EQ(Get<uint32_t>(item::kHandles), 321u);
    EXPECT_EQ(sim::CountCalls("OpenProcess"), 0u) << "this process's own pseudo handle";
    sim::AdvanceSystemTime(3725);
    EXPECT_EQ(Get<uint32_t>(kCfgHostUptime), 3725u);
    sim::AdvanceSystemTime(-7200);
    EXPECT_EQ(Get<uint32_t>(kCfgHostUptime), 0u) << "the clock went back before the start";
    for (int32_t boot : {0, 1, 2}) {
        sim::SetSystemMetric(plat::kSmCleanBoot, boot);
        EXPECT_EQ(Get<uint32_t>(kCfgCleanBoot), uint32_t(boot));
    }

    struct Failure {
        const char* call;
        uint32_t id;
        TarvResult expected;
    };
    const Failure failures[] = {
        {"GetProcessMemoryInfo", item::kPrivateBytes, TARV_E_BADDATA},
        {"GetProcessMemoryInfo", item::kPageFaults, TARV_E_BADDATA},
        {"CreateToolhelp32Snapshot", kCfgThreads, TARV_E_BADDATA},
        {"GetProcessHandleCount", item::kHandles, TARV_E_BADDATA},
        {"GetProcessTimes", kCfgHostUptime, TARV_E_NOTAVAILABLE},
    };
    for (const Failure& f : failures) {
        sim::FailCall(f.call, 5, 1);
        uint64_t v64 = 9;
        uint32_t v32 = 9;
        const bool wide = f.id >= item::kPrivateBytes && f.id <= item::kPeakWorkingSet;
        EXPECT_EQ(wide ? Read(f.id, &v64) : Read(f.id, &v32), f.expected) << f.call;
        EXPECT_EQ(wide ? v64 : v32, 9u);
    }
}

}  // namespace
}  // namespace ctrlcfg
