// The real module against the stand-in host and the stand-in libraries,
// natively over the simulation and under Wine over Windows: the system
// constants answered through the host agree with what the platform itself
// answers for the same questions; the machine-id library is loaded from the
// module's folder and gone after use; one update cycle applies a data file,
// refuses a damaged one leaving the installed file as it was, and starts a
// signed program from its private copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <tarv/agent/guest.h>
#include <tarv/framework/values.h>
#include <tarv/platform/clock.h>
#include <tarv/platform/codepage.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/hostname.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/process.h>
#include <tarv/platform/processinfo.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/sysinfo.h>
#include <tarv/platform/time.h>
#include <tarv/standins/birqdsex_control.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>

#include "config_query.h"
#include "serializable_list_int.h"
#include "setup_key.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/module.h>
#include <tarv/sim/process.h>
#endif

namespace ctrlcfg {
namespace {

// ---- the machine, through the platform ------------------------------------------------

bool PutFile(const std::u16string& path, const std::string& bytes) {
    plat::ScopedHandle file(plat::CreateFileW(path.c_str(), plat::kGenericWrite, 0, plat::kCreateAlways, 0));
    uint32_t written = 0;
    return file && plat::WriteFile(file.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
           written == bytes.size();
}
std::string FileOf(const std::u16string& path) {
    plat::ScopedHandle file(
        plat::CreateFileW(path.c_str(), plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
    if (!file) return "(none)";
    std::string out;
    char buffer[4096];
    uint32_t n = 0;
    while (plat::ReadFile(file.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
    return out;
}
void PutRegText(uint32_t view, const char16_t* key, const char16_t* name, const std::u16string& text) {
    plat::ScopedRegKey k;
    ASSERT_EQ(plat::RegCreateKeyExW(plat::kHkeyLocalMachine, key, 0, plat::kKeyWrite | view, k.receive(), nullptr), 0u);
    ASSERT_EQ(plat::RegSetValueExW(k.get(), name, plat::kRegSz, text.c_str(),
                                   static_cast<uint32_t>((text.size() + 1) * 2)),
              0u);
}
void PutRegDword(const char16_t* key, const char16_t* name, uint32_t value) {
    plat::ScopedRegKey k;
    ASSERT_EQ(plat::RegCreateKeyExW(plat::kHkeyLocalMachine, key, 0, plat::kKeyWrite, k.receive(), nullptr), 0u);
    ASSERT_EQ(plat::RegSetValueExW(k.get(), name, plat::kRegDword, &value, 4), 0u);
}
std::u16string TempFolder() {
    char16_t temp[plat::kMaxPath + 1] = {};
    plat::GetTempPathW(plat::kMaxPath, temp);
    return temp;
}
std::u16string CommonFolder() {
    char16_t common[plat::kMaxPath] = {};
    plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, common);
    return common;
}
int64_t Now() {
    plat::FileTime ft;
    plat::GetSystemTimeAsFileTime(&ft);
    return plat::UnixSecondsFromFileTime(ft);
}
uint64_t SteadyMs() {
    int64_t c = 0, f = 1;
    plat::QueryPerformanceCounter(&c);
    plat::QueryPerformanceFrequency(&f);
    return uint64_t(c) / uint64_t(f) * 1000 + uint64_t(c) % uint64_t(f) * 1000 / uint64_t(f);
}

class RealModule : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterModuleTypes();
        BIRQDSEX_Test_Reset();
#if defined(_WIN32)
        WSADATA wsa;
        ::WSAStartup(MAKEWORD(2, 2), &wsa);  // the service host has started Winsock
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        folder_ = reinterpret_cast<const char16_t*>(self);
        folder_.resize(folder_.rfind(u'\\') + 1);
        moduleFile_ = folder_ + u"XAVOModCtrlCfg.dll";
#else
        sim::Reset();
        folder_ = u"C:\\Program Files\\Tarv\\";
        moduleFile_ = folder_ + u"XAVOModCtrlCfg.dll";
        // The module and the agent's libraries lie in the product folder, as
        // the host process's program does.
        sim::RegisterModuleFile(moduleFile_, TARV_MODULE_FILE);
        sim::RegisterModuleFile(folder_ + u"QORMuid.dll", TARV_QORMUID_FILE);
        sim::RegisterModuleFile(folder_ + u"BIRQDSEX.dll", TARV_BIRQDSEX_FILE);
        sim::SetModuleFileName(folder_ + u"xavohost.exe");
#endif
        install_ = TempFolder() + u"tarv-install\\";
        plat::CreateDirectoryW(install_.c_str());
        ASSERT_TRUE(PutFile(install_ + u"VERSION.INI",
                            "[VERSION]\r\nVERSION=10.4.1\r\nBUILD_DATE=10/06/2023 08:30:00\r\n"));
        PutRegText(plat::kKeyWow64_32Key, u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup", u"Path", install_);
        PutRegText(plat::kKeyWow64_32Key, u"SOFTWARE\\Vorna Software\\Setup", u"InitialCompanyName", u"TarvTest");
        PutRegText(plat::kKeyWow64_32Key, u"SOFTWARE\\Vorna Software\\Setup", u"InitialProductName", u"Config");
        data_ = CommonFolder() + u"\\TarvTest\\Config";
        plat::CreateDirectoryW((CommonFolder() + u"\\TarvTest").c_str());
        plat::CreateDirectoryW(data_.c_str());
        plat::CreateDirectoryW((data_ + u"\\CfgData").c_str());
        installed_ = data_ + u"\\CfgData\\04F09000.dat";
        host_ = std::make_unique<standin::ServiceHost>();
        host_->SetDataFile(installed_);

        ASSERT_TRUE(module_.Load(moduleFile_)) << "error " << plat::GetLastError();
        ASSERT_EQ(module_.create(0, &guest_), 1);
        ASSERT_TRUE(guest_->Initialize(host_->Host()));
        ASSERT_TRUE(guest_->Start(0));
        void* got = nullptr;
        ASSERT_EQ(host_->Host()->QueryInterface(IConfigTransport::kIid, &got), 0);
        transport_ = static_cast<IConfigTransport*>(got);
    }
    void TearDown() override {
        if (transport_) transport_->Release();
        if (guest_) {
            guest_->Stop();
            guest_->Uninitialize();
            module_.release(guest_);
        }
        host_->ClearValues();
        EXPECT_EQ(host_->Unbalanced(), std::vector<std::string>());
        host_.reset();
        module_.Unload();
        for (const std::u16string& f : {install_ + u"VERSION.INI", installed_, installed_ + u".previous"}) {
            plat::DeleteFileW(f.c_str());
        }
        // What this test put in the prefix's shared setup keys goes again.
        RemoveSetupValue(L"SOFTWARE\\Vorna Security\\Tarv Av\\Setup", L"Path");
        RemoveSetupValue(L"SOFTWARE\\Vorna Software\\Setup", L"InitialCompanyName");
        RemoveSetupValue(L"SOFTWARE\\Vorna Software\\Setup", L"InitialProductName");
    }

    // A constant through the host's transport.
    template <class T>
    TarvResult Ask(uint32_t id, T* out) {
        TarvResult status = TARV_E_FAIL;
        Tarv::ListInPlace<IConfigResult*, 1> results;
        const TarvResult q =
            transport_->Query(0, id, &CSimpleSerializable<T>::CreateInstance, &results);
        if (q < 0) return q;
        IConfigResult** front = results.Front();
        if (front != nullptr && *front != nullptr) {
            status = (*front)->status;
            if ((*front)->value != nullptr) GetSerializableValue((*front)->value, *out);
        }
        TarvReleaseConfigResults(results);
        return status;
    }
    template <class T>
    T Constant(uint32_t id) {
        T v{};
        EXPECT_EQ(Ask(id, &v), 0) << std::hex << id;
        return v;
    }

    std::u16string folder_, moduleFile_, install_, data_, installed_;
    std::unique_ptr<standin::ServiceHost> host_;
    standin::GuestModule module_;
    ITarvGuest* guest_ = nullptr;
    IConfigTransport* transport_ = nullptr;
};

TEST_F(RealModule, ConstantsAgreeWithThePlatformsOwnAnswers) {
    EXPECT_EQ(Constant<std::string>(0x4009708u), "10.4.1") << "VERSION.INI from the install folder";
    EXPECT_EQ(Constant<std::u16string>(0x4009719u), install_);
    EXPECT_EQ(Constant<std::u16string>(0x4009718u), data_);
    EXPECT_EQ(Constant<std::string>(0x4009718u), std::string(data_.begin(), data_.end()));
    EXPECT_EQ(Constant<uint32_t>(0x4009721u), 4u);
    EXPECT_EQ(Constant<uint32_t>(0x4009717u), 0x1000u) << "the stand-in host's product edition";

    const int64_t t = Constant<int64_t>(0x4009710u);
    EXPECT_LE(std::abs(t - Now()), 2);
    const uint64_t ms = Constant<uint64_t>(0x4009711u);
    EXPECT_LE(SteadyMs() - ms, 1000u);

    // The reference clock, refused before the build date.
    TarvLocalValue<int64_t> early{1683793799};
    EXPECT_EQ(transport_->Write(0, 0, 0x400971Au, &early, nullptr), TARV_E_REJECTED);
    TarvLocalValue<int64_t> reference{Now() - 100};
    ASSERT_EQ(transport_->Write(0, 0, 0x400971Au, &reference, nullptr), 0);
    EXPECT_LE(std::abs(Constant<int64_t>(0x400971Bu) - (Now() - 100)), 2);

    // The machine id, from the stand-in beside the module, unloaded after use.
    EXPECT_EQ(Constant<std::u16string>(0x4009701u), u"MUID-STANDIN-0001");
#if defined(_WIN32)
    EXPECT_EQ(::GetModuleHandleW(L"QORMuid.dll"), nullptr) << "unloaded after use";
#else
    EXPECT_EQ(sim::CountCalls("LoadLibraryExW " + std::string(folder_.begin(), folder_.end()) + "QORMuid.dll 8"), 1u);
#endif

    // Registry facts.
    plat::ScopedRegKey key;
    char16_t guid[512] = {};
    uint32_t size = sizeof guid - 2;
    if (plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE\\Microsoft\\Cryptography", 0,
                            plat::kKeyRead | plat::kKeyWow64_64Key, key.receive()) == 0 &&
        plat::RegQueryValueExW(key.get(), u"MachineGuid", nullptr, guid, &size) == 0) {
        EXPECT_EQ(Constant<std::u16string>(0x4009715u), std::u16string(guid));
    } else {
        std::u16string none;
        EXPECT_EQ(Ask(0x4009715u, &none), TARV_E_BADDATA);
    }
    PutRegDword(u"SYSTEM\\CurrentControlSet\\Services\\JOVTREML\\Parameters\\Internal", u"ZOVMgmtMode", 1);
    EXPECT_EQ(Constant<uint32_t>(0x4009716u), 2u);

    // The host name, as Winsock names it.
    char name[256] = {};
    ASSERT_EQ(plat::gethostname(name, sizeof name), 0);
    const plat::HostEnt* h = plat::gethostbyname(name);
    std::u16string official;
    if (h != nullptr) {
        char16_t wide[256];
        plat::MultiByteToWideChar(plat::GetACP(), h->h_name, -1, wide, 256);
        EXPECT_EQ(Constant<std::u16string>(0x400971Du), std::u16string(wide));
    }

    // This process's counters.
    plat::ProcessMemoryCountersEx counters{};
    ASSERT_TRUE(plat::GetProcessMemoryInfo(plat::GetCurrentProcess(), &counters, sizeof counters));
    const uint64_t ws = Constant<uint64_t>(0x4009725u);
    EXPECT_LE(ws > counters.WorkingSetSize ? ws - counters.WorkingSetSize : counters.WorkingSetSize - ws,
              uint64_t(16) << 20);
    EXPECT_GE(Constant<uint64_t>(0x4009726u), ws > (uint64_t(16) << 20) ? ws - (uint64_t(16) << 20) : 0);
    uint32_t handles = 0;
    plat::GetProcessHandleCount(plat::GetCurrentProcess(), &handles);
    const uint32_t theirHandles = Constant<uint32_t>(0x4009729u);
    EXPECT_LE(theirHandles > handles ? theirHandles - handles : handles - theirHandles, 16u);
    EXPECT_GE(Constant<uint32_t>(0x4009728u), 1u);
    EXPECT_EQ(Constant<uint32_t>(0x400972Cu), uint32_t(plat::GetSystemMetrics(plat::kSmCleanBoot)));
    plat::FileTime creation{}, exit{}, kernel{}, user{};
    ASSERT_TRUE(plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user));
    const int64_t up = Now() - plat::UnixSecondsFromFileTime(creation);
    EXPECT_LE(std::abs(int64_t(Constant<uint32_t>(0x400972Du)) - up), 2);
#if defined(_WIN32)
    // OOBE as the system's own function tells it.
    using Oobe = BOOL(WINAPI*)(BOOL*);
    auto oobe = reinterpret_cast<Oobe>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "OOBEComplete")));
    BOOL done = TRUE;
    const bool expected = oobe == nullptr || !oobe(&done) || done == TRUE;
    EXPECT_EQ(Constant<bool>(0x4009712u), expected);
#endif
}

TEST_F(RealModule, OneUpdateCycleAppliesRefusesAndStartsAProgram) {
    // The installed file: one value.
    TarvLocalValue<uint32_t> one{1}, two{2}, three{3};
    const std::string installedBytes = standin::ServiceHost::DataFileBytes({{0, 0x4009101u, &one}});
    ASSERT_TRUE(PutFile(installed_, installedBytes));
    const std::u16string updates = TempFolder() + u"tarv-updates\\";
    plat::CreateDirectoryW(updates.c_str());

    // A data file.
    const std::u16string delivered = updates + u"04F09000_0102030405_20230610_083000.dat";
    const std::string newBytes =
        standin::ServiceHost::DataFileBytes({{0, 0x4009101u, &two}, {0, 0x4009102u, &three}, {11, 0x4009101u, &three}});
    ASSERT_TRUE(PutFile(delivered, newBytes));
    standin::ServiceHost::Delivery d = host_->DeliverFile(0x4009000u, delivered);
    EXPECT_TRUE(d.accepted);
    EXPECT_EQ(d.subscriptionId, 0x1000000fu);
    EXPECT_EQ(d.fileName, u"04F09000.dat");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, 0u);
    EXPECT_EQ(std::vector<uint32_t>(d.version, d.version + 4), (std::vector<uint32_t>{1, 2, 3, 405}));
    EXPECT_EQ(d.time, 1686385800);
    EXPECT_EQ(FileOf(installed_), newBytes) << "copied into CfgData";
    EXPECT_TRUE(host_->HasValue(0, 0x4009102u));
    EXPECT_TRUE(host_->HasValue(11, 0x4009101u));

    // A damaged one: refused, the installed file as it was.
    const std::u16string damaged = updates + u"04F09000_0102030406_20230611_000000.dat";
    ASSERT_TRUE(PutFile(damaged, newBytes.substr(0, newBytes.size() - 3)));
    d = host_->DeliverFile(0x4009000u, damaged);
    EXPECT_EQ(d.result, TARV_E_FAIL);
    EXPECT_EQ(FileOf(installed_), newBytes) << "byte for byte";
    EXPECT_EQ(std::vector<uint32_t>(d.version, d.version + 4), (std::vector<uint32_t>{1, 2, 3, 405}));

    // A signed program: started from its private copy, nothing installed.
    const std::u16string program = updates + u"04F09000_0102030407_20230612_000000.dat";
#if defined(_WIN32)
    std::string image = FileOf(folder_ + u"GlobalExe.EXE");
    ASSERT_NE(image, "(none)");
#else
    std::string image = "MZ program";
#endif
    ASSERT_TRUE(PutFile(program, image + kBirqdsexTestSignature));
    d = host_->DeliverFile(0x4009000u, program);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(std::vector<uint32_t>(d.version, d.version + 4), (std::vector<uint32_t>{1, 2, 3, 407}));
    EXPECT_EQ(FileOf(installed_), newBytes) << "a program is not installed as data";
#if defined(_WIN32)
    // The program ran from a Tarv-* folder of the temporary folder and found
    // zone checks suppressed; this process's environment is as it was.
    std::wstring found;
    for (int wait = 0; wait < 600 && found.empty(); ++wait) {  // a minute at most
        WIN32_FIND_DATAW f;
        const std::wstring pattern = reinterpret_cast<const wchar_t*>((TempFolder() + u"Tarv-*").c_str());
        HANDLE h = ::FindFirstFileW(pattern.c_str(), &f);
        for (BOOL more = h != INVALID_HANDLE_VALUE; more; more = ::FindNextFileW(h, &f)) {
            const std::wstring log = reinterpret_cast<const wchar_t*>(TempFolder().c_str()) + std::wstring(f.cFileName) +
                                     L"\\GlobalExe.log";
            if (::GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES) found = log;
        }
        if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
        if (found.empty()) ::Sleep(100);
    }
    ASSERT_FALSE(found.empty()) << "the program wrote no log";
    const std::string log = FileOf(reinterpret_cast<const char16_t*>(found.c_str()));
    EXPECT_NE(log.find("SEE_MASK_NOZONECHECKS=1"), std::string::npos) << log;
    EXPECT_EQ(::GetEnvironmentVariableW(L"SEE_MASK_NOZONECHECKS", nullptr, 0), 0u);
    // What the restart would delete, deleted now.
    const std::wstring privateFolder = found.substr(0, found.rfind(L'\\'));
    ::DeleteFileW(found.c_str());
    ::DeleteFileW((privateFolder + L"\\GlobalExe.exe").c_str());
    ::RemoveDirectoryW(privateFolder.c_str());
#else
    ASSERT_EQ(sim::Launches().size(), 1u);
    EXPECT_NE(sim::Launches()[0].applicationName.find(u"\\Tarv-"), std::u16string::npos);
#endif
    for (const std::u16string& f : {delivered, damaged, program}) plat::DeleteFileW(f.c_str());
}

// However the memory runs out while a data file is applied, at every
// allocation of the delivery in turn: a delivery that answers a failure
// leaves the installed file as it was byte for byte, nothing beside it, and
// every transaction it began committed; one that no failure reached is
// applied.
TEST_F(RealModule, AnUpdateOutOfMemoryAtAnyStepLeavesTheInstalledFile) {
    TarvLocalValue<uint32_t> one{1}, two{2}, three{3};
    const std::string installedBytes = standin::ServiceHost::DataFileBytes({{0, 0x4009101u, &one}});
    const std::string newBytes =
        standin::ServiceHost::DataFileBytes({{0, 0x4009101u, &two}, {0, 0x4009102u, &three}, {11, 0x4009101u, &three}});
    const std::u16string updates = TempFolder() + u"tarv-updates\\";
    plat::CreateDirectoryW(updates.c_str());
    const std::u16string delivered = updates + u"04F09000_0102030405_20230610_083000.dat";
    ASSERT_TRUE(PutFile(delivered, newBytes));
    // The host publishes an id of its own: each profile's transaction reads
    // its list, which takes memory while the transaction is open.
    auto* hostIds = new CSerializableListInt();
    hostIds->Elements() = {0x4009999};
    host_->PutValue(0, 0x401D001u, hostIds);
    auto count = [](const std::vector<std::string>& calls, const std::string& prefix) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    uint32_t refused = 0;
    bool whole = false;
    for (uint32_t k = 1; k <= 4000 && !whole; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        ASSERT_TRUE(PutFile(installed_, installedBytes));
        host_->ClearCalls();
        const uint32_t before = BIRQGP_Test_Allocations();
        BIRQGP_Test_FailAllocation(k);
        const standin::ServiceHost::Delivery d = host_->DeliverFile(0x4009000u, delivered);
        BIRQGP_Test_FailAllocation(0);
        whole = BIRQGP_Test_Allocations() - before < k;  // the failure was not reached
        const std::vector<std::string> calls = host_->Calls();
        EXPECT_EQ(count(calls, "Transport.BeginTransaction"), count(calls, "Transport.CommitTransaction"))
            << "a transaction was left open";
        EXPECT_EQ(FileOf(installed_ + u".previous"), "(none)") << "the installed file was left aside";
        if (d.result != 0) {
            ++refused;
            EXPECT_EQ(FileOf(installed_), installedBytes) << "a refused update changed the installed file";
        } else {
            EXPECT_EQ(FileOf(installed_), newBytes) << "an applied update is installed";
        }
        if (whole) {
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(std::vector<uint32_t>(d.version, d.version + 4), (std::vector<uint32_t>{1, 2, 3, 405}));
        }
    }
    EXPECT_TRUE(whole) << "every delivery ran out of memory";
    EXPECT_GT(refused, 0u);
    plat::DeleteFileW(delivered.c_str());
}

}  // namespace
}  // namespace ctrlcfg
