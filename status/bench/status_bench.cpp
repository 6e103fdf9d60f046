// Cost of one ZELKDIAG_GetProtectionStatus with live stand-in data, split
// into the plug-in's own work, the stand-ins' and the simulated system's, and
// of one served from the cache, with the allocator's blocks per call. Most of
// a live call is the simulated system's: its loader maps and unmaps the
// add-in probe twice (the gather loads it for each protection that asks),
// and it converts the whole cache text to the ANSI code page; then the
// stand-in data objects, which log every call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tarv/agent/ofprobe.h>
#include <tarv/agent/qormuid.h>
#include <tarv/platform/codepage.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/handle.h>
#include <tarv/platform/module.h>
#include <tarv/platform/profile.h>
#include <tarv/platform/registry.h>
#include <tarv/platform/shlwapi.h>
#include <tarv/platform/sysinfo.h>

#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/module.h>
#include <tarv/sim/services.h>
#include <tarv/sim/thread.h>
#include <tarv/sim/time.h>
#include <tarv/sim/registry.h>
#include <tarv/standins/qormuid_control.h>
#include <tarv/standins/status_host.h>
#include <tarv/standins/zutalloc_control.h>

#include "../tests/values.h"

namespace {

// Lean blocks, as the product's heap keeps them: the stand-in's call log and
// guard pages would otherwise be most of what is measured.
[[maybe_unused]] const bool g_leanAllocator = (ZUTALLOC_Test_SetLean(true), true);

const std::u16string kFolder = u"C:\\Program Files\\Vorna\\Agent";

struct Plugin {
    standin::StatusHost host;
    Plugin() {
        sim::Reset();
        sim::SetSystemTime(1700000000);
        sim::SetTick(10000000);
        ZelkUtil_Test_Reset();
        QORMuid_Test_Set(u"MUID-STANDIN-0001", 1);
        sim::SetRegString(false, zt::kSetup, u"Path", kFolder);
        sim::SetRegString(false, zt::kSetup, u"Normal", u"08.0.22.25");
        sim::AddDirectory(kFolder + u"\\ZelkWorks");
        sim::RegisterModuleFile(kFolder + u"\\ZelkDiag.dll", ZELKDIAG_SO);
        sim::RegisterModuleFile(kFolder + u"\\QORMuid.dll", QORMUID_SO);
        sim::RegisterModuleFile(kFolder + u"\\Ofprobe.dll", OFPROBE_SO);
        sim::AddService(u"BrimoUpdaterEx", sim::ServiceScript{1});
        zt::HealthyAgent();
        host.Load(kFolder + u"\\ZelkDiag.dll");
        host.initialize(1);
    }
    ~Plugin() {
        host.finalize();
        host.Unload();
        ZelkUtil_Test_Reset();
    }
    // Keeps the call logs from growing through the run.
    static void Forget() {
        ZUTALLOC_Test_Reset();
        ZelkUtil_Test_ClearCalls();
    }
};

void Report(benchmark::State& state, uint32_t allocations) {
    state.counters["blocks/call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

template <class F>
double NanosecondsEach(F&& f, int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
}

// ---- the stand-ins' own work for one live call ------------------------------------------

using namespace NSZelkUtil;

// What the stand-in agent libraries do for one live call, asked of them
// directly: the data objects' calls in the plug-in's order with the same
// arguments, the machine id and the add-in probe. The names and the modules
// are had beforehand: taking them is the system's work, measured apart.
class StandinWork {
public:
    StandinWork() {
        for (const char16_t* n : {u"Rvt.Configuration", u"Rvt.Update", u"Rvt.Autodiagnostic",
                                  u"Rvt.Autodiagnostic.Request", u"Rvt.Notification", u"Rvt.NotificationData",
                                  u"Force", u"ItemInfoList", u"Status", u"ExtendedData", u"EventID",
                                  u"ResponseNeeded", u"Command", u"NotificationResponseData", u"get"}) {
            names_[n].allocate(n);
        }
        IVMRRVTInstance* created = nullptr;
        ZelkUtil_CreateVMRObject(kObjectManager, 1, &created);
        manager_ = Convert<IVMRRVTManager>(created);
        created->Release();
        qormuid_ = plat::LoadLibraryExW((kFolder + u"\\QORMuid.dll").c_str(), plat::kLoadWithAlteredSearchPath);
        init_ = reinterpret_cast<QorMuidInitLibraryFn>(plat::GetProcAddress(qormuid_, "qorMuid_InitLibrary"));
        get_ = reinterpret_cast<QorMuidGetMuidFn>(plat::GetProcAddress(qormuid_, "qorMuid_GetMuid"));
        release_ = reinterpret_cast<QorMuidReleaseLibraryFn>(plat::GetProcAddress(qormuid_, "qorMuid_ReleaseLibrary"));
    }
    ~StandinWork() {
        manager_->Release();
        Drop();
        plat::FreeLibrary(qormuid_);
    }
    // The add-in probe, held while the stand-ins' work is measured only: a
    // library kept loaded would make the live call's own loads of it cheap.
    void Hold() {
        ofprobe_ = plat::LoadLibraryExW((kFolder + u"\\Ofprobe.dll").c_str(), plat::kLoadWithAlteredSearchPath);
        check_ = reinterpret_cast<OfprobeCheckFn>(plat::GetProcAddress(ofprobe_, OfprobeCheckName));
    }
    void Drop() {
        if (ofprobe_) plat::FreeLibrary(ofprobe_);
        ofprobe_ = nullptr;
        check_ = nullptr;
    }

    // The blocks of the agent's allocator a live call takes and gives back.
    void SetBlocks(uint32_t blocks) { blocks_ = blocks; }

    void operator()() {
        for (uint32_t i = 0; i < blocks_; ++i) Qfree(Qcalloc(1, 64, 0));
        auto* configuration = Object<IVMRRVTConfiguration>(u"Rvt.Configuration");
        auto* update = Object<IVMRRVTUpdate>(u"Rvt.Update");
        auto* autodiagnostic = Object<IVMRRVTAutodiagnostic>(u"Rvt.Autodiagnostic");
        auto* request = Object<IVMRRVTValueSet>(u"Rvt.Autodiagnostic.Request");
        Set(request, u"Force", zt::Bool(true));
        IVMRRVTPropertySource* result = nullptr;
        IVMRRVTItemList* list = Execute(autodiagnostic, request, &result);
        auto* notification = Object<IVMRRVTNotification>(u"Rvt.Notification");
        auto* data = Object<IVMRRVTValueSet>(u"Rvt.NotificationData");
        ZelkUtil_GavsServer();
        Item(list, 5);
        {
            IVMRRVTPropertySource* fresh = nullptr;
            IVMRRVTItemList* freshList = Execute(autodiagnostic, request, &fresh);
            fresh->Release();
            Item(freshList, 12);
            Item(freshList, 14);
            freshList->Release();
        }
        Item(list, 12);
        Item(list, 20);
        Config(configuration, 0x1012011);
        Config(configuration, 0x4026002);
        Item(list, 12);
        Item(list, 21, true);
        Item(list, 12);
        Item(list, 11);
        Config(configuration, 0x101204F);
        Item(list, 13);
        Item(list, 12);
        Item(list, 19);
        check_();
        Item(list, 23);
        ZelkUtil_MyProcessIsQuirynAgent();
        Config(configuration, 0x2025009);
        Item(list, 12);
        Item(list, 25);
        check_();
        Config(configuration, 0x4020003);
        Item(list, 26);
        Notify(notification, data, 0x4020003, nullptr);
        Config(configuration, 0x4017011);
        {
            plat::ScopedVariant copies;
            configuration->GetValue(0, 0x4017014, copies.receive());
            auto* c = Convert<IVMRRVTKeyedCollection>(static_cast<IVMRUnknown*>(copies.get().punkVal));
            uint32_t n = 0;
            c->ItemCount(&n);
            c->Release();
        }
        Item(list, 27, true);
        {
            IVMRRVTInstance* created = nullptr;
            ZelkUtil_CreateVMRObject(kObjectUpdateableFileInfo, 1, &created);
            auto* files = Convert<IVMRRVTUpdateableFileInfo>(created);
            created->Release();
            const int32_t kind = 2;
            uint32_t count = 0;
            files->Open(update, &kind);
            files->GetCount(&count);
            files->Release();
        }
        Config(configuration, 0x4004003);
        init_(1);
        get_();
        release_();
        Notify(notification, data, 0x100026, u"get");
        for (uint32_t item : {0x3085007u, 0x3015003u, 0x3015004u, 0x3015005u, 0x3015006u, 0x3075002u, 0x307B002u,
                              0x4009079u})
            Config(configuration, item);
        for (IVMRUnknown* o : std::initializer_list<IVMRUnknown*>{data, notification, result, list, request,
                                                                 autodiagnostic, configuration, update})
            o->Release();
    }

private:
    Bstr Name(const char16_t* name) { return names_.at(name).get(); }
    template <class T>
    T* Object(const char16_t* name) {
        IVMRDispatch* raw = nullptr;
        manager_->GetObject(Name(name), &raw);
        T* object = Convert<T>(raw);
        raw->Release();
        return object;
    }
    void Set(IVMRRVTValueSet* set, const char16_t* name, const plat::Variant& value) { set->SetValue(Name(name), &value); }
    IVMRRVTItemList* Execute(IVMRRVTAutodiagnostic* autodiagnostic, IVMRRVTValueSet* request,
                             IVMRRVTPropertySource** result) {
        plat::ScopedVariant out, listValue;
        const plat::Variant in = zt::Object(static_cast<IVMRDispatch*>(request));
        autodiagnostic->Execute(&in, out.receive());
        *result = Convert<IVMRRVTPropertySource>(static_cast<IVMRUnknown*>(out.get().punkVal));
        (*result)->GetProperty(Name(u"ItemInfoList"), listValue.receive());
        return Convert<IVMRRVTItemList>(static_cast<IVMRUnknown*>(listValue.get().punkVal));
    }
    void Item(IVMRRVTItemList* list, uint32_t id, bool extended = false) {
        const plat::Variant key = zt::Ui4(id);
        plat::ScopedVariant value, status, extendedData;
        list->GetItem(&key, value.receive());
        auto* item = Convert<IVMRRVTPropertySource>(static_cast<IVMRUnknown*>(value.get().punkVal));
        value.reset();
        item->GetProperty(Name(u"Status"), status.receive());
        if (extended) item->GetProperty(Name(u"ExtendedData"), extendedData.receive());
        item->Release();
    }
    void Config(IVMRRVTConfiguration* configuration, uint32_t id) {
        plat::ScopedVariant v;
        configuration->GetValue(0, id, v.receive());
    }
    void Notify(IVMRRVTNotification* notification, IVMRRVTValueSet* data, int32_t event, const char16_t* command) {
        plat::Variant id{};
        id.vt = plat::kVtInt;
        id.lVal = event;
        Set(data, u"EventID", id);
        Set(data, u"ResponseNeeded", zt::Bool(true));
        if (command) {
            plat::Variant text{};
            text.vt = plat::kVtBstr;
            text.bstrVal = Name(command);
            Set(data, u"Command", text);
        }
        IVMRRVTPropertySource* response = nullptr;
        notification->Send(data, &response);
        if (response) {
            plat::ScopedVariant v;
            response->GetProperty(Name(u"NotificationResponseData"), v.receive());
            response->Release();
        }
    }

    std::map<std::u16string, plat::ScopedBstr> names_;
    IVMRRVTManager* manager_ = nullptr;
    plat::Module* ofprobe_ = nullptr;
    plat::Module* qormuid_ = nullptr;
    OfprobeCheckFn check_ = nullptr;
    QorMuidInitLibraryFn init_ = nullptr;
    QorMuidGetMuidFn get_ = nullptr;
    QorMuidReleaseLibraryFn release_ = nullptr;
    uint32_t blocks_ = 0;
};

// ---- the simulated system's work for one live call -----------------------------------------

// The calls the plug-in itself makes of the simulated Windows in one live
// call, made directly with the same arguments: the install folder and the
// product version from the registry, the add-in probe and the machine-id
// library loaded and freed, the cache written beside its name and moved over
// it, the policy read. The OLE values and strings it makes and clears are
// made and cleared as many times, as `values` counts them.
class SystemWork {
public:
    // `plugin`: an address inside the plug-in, which finds its own module;
    // `cache`: the file the live call wrote.
    SystemWork(std::map<std::string, uint32_t> values, const void* plugin, std::string cache)
        : values_(std::move(values)), self_(plugin), cache_(std::move(cache)), wide_(cache_.begin(), cache_.end()) {}

    void operator()() {
        plat::Module* kernel = plat::GetModuleHandleW(u"kernel32");
        plat::GetProcAddress(kernel, "GetTickCount64");
        char version[20];
        uint32_t type = 0, size = sizeof version;
        plat::SHGetValueA(plat::kHkeyLocalMachine, "SOFTWARE\\Vorna Software\\Setup", "Normal", &type, version, &size);
        plat::OsVersion os{};
        plat::GetVersionExW(&os);
        for (int probe = 0; probe < 2; ++probe) {
            char16_t path[260];
            Folder(path, 260);
            plat::PathAppendW(path, u"Ofprobe.dll");
            plat::Module* m = plat::LoadLibraryExW(path, plat::kLoadWithAlteredSearchPath);
            plat::GetProcAddress(m, OfprobeCheckName);
            plat::FreeLibrary(m);
        }
        {
            char16_t path[1024];
            plat::GetModuleFileNameW(plat::GetModuleHandleFromAddress(self_), path, 1024);
            plat::Module* m = plat::LoadLibraryExW((kFolder + u"\\QORMuid.dll").c_str(), plat::kLoadWithAlteredSearchPath);
            for (const char* name : {"qorMuid_InitLibrary", "qorMuid_GetMuid", "qorMuid_ReleaseLibrary"})
                plat::GetProcAddress(m, name);
            plat::FreeLibrary(m);
        }
        char16_t folder[1041];
        Folder(folder, 1041);
        for (uint32_t i = 0; i < Count("MultiByteToWideChar"); ++i) {
            char16_t wide[32];
            plat::MultiByteToWideChar(plat::kCpAcp, "ZKC 8.0.22.25", -1, wide, 32);
        }
        for (uint32_t i = 0; i + 2 < Count("WideCharToMultiByte"); ++i) {
            char narrow[32];
            plat::WideCharToMultiByte(plat::kCpAcp, u"MUID-STANDIN-0001", -1, narrow, 32);
        }
        {
            // The cache's text measured, then made narrow.
            const int32_t units = static_cast<int32_t>(wide_.size());
            const int32_t bytes = plat::WideCharToMultiByte(plat::kCpAcp, wide_.data(), units, nullptr, 0);
            std::string narrow(size_t(bytes > 0 ? bytes : 0), '\0');
            plat::WideCharToMultiByte(plat::kCpAcp, wide_.data(), units, narrow.data(), bytes);
        }
        {
            const std::u16string cache = kFolder + u"\\ZelkWorks\\Diagnostic.ini";
            const std::u16string temp = cache + u".tmp";
            plat::ScopedHandle file(plat::CreateFileW(temp.c_str(), plat::kGenericWrite, 0, plat::kCreateAlways,
                                                      plat::kFileAttributeNormal));
            uint32_t written = 0;
            plat::WriteFile(file.get(), cache_.data(), uint32_t(cache_.size()), &written);
            plat::FlushFileBuffers(file.get());
            file.reset();
            plat::MoveFileExW(temp.c_str(), cache.c_str(), plat::kMovefileReplaceExisting | plat::kMovefileWriteThrough);
        }
        Folder(folder, 1041);
        char16_t text[260];
        plat::GetPrivateProfileStringW(u"LocalCfg", u"ExpirationDate", u"",
                                       text, 260, (kFolder + u"\\ZelkWorks\\Policies.ini").c_str());
        for (uint32_t i = 0; i < Count("SysAllocStringLen"); ++i) plat::SysFreeString(plat::SysAllocStringLen(u"Rvt.Configuration", 17));
        for (uint32_t i = 0; i < Count("VariantCopy"); ++i) {
            plat::Variant from = zt::Ui4(i), to{};
            plat::VariantCopy(&to, &from);
        }
        for (uint32_t i = 0; i < Count("VariantClear") - Count("VariantCopy"); ++i) {
            plat::Variant v = zt::Ui4(i);
            plat::VariantClear(&v);
        }
    }

private:
    uint32_t Count(const std::string& op) const {
        auto it = values_.find(op);
        return it == values_.end() ? 0 : it->second;
    }
    static void Folder(char16_t* buffer, uint32_t capacity) {
        plat::ScopedRegKey key;
        plat::RegOpenKeyExW(plat::kHkeyLocalMachine, zt::kSetup.c_str(), 0, plat::kKeyRead, key.receive());
        uint32_t type = 0, bytes = capacity * 2;
        plat::RegQueryValueExW(key.get(), u"Path", &type, buffer, &bytes);
    }

    std::map<std::string, uint32_t> values_;
    const void* self_;
    std::string cache_;
    std::u16string wide_;
};

// The operations of the simulated Windows called since line `from` of its
// log, counted by name.
std::map<std::string, uint32_t> SystemCalls(size_t from) {
    std::map<std::string, uint32_t> out;
    const std::vector<std::string>& log = sim::CallLog();
    for (size_t i = from; i < log.size(); ++i) ++out[log[i].substr(0, log[i].find(' '))];
    return out;
}
// The data objects' operations since the last Forget, in order.
std::vector<std::string> StandinCalls() {
    std::vector<std::string> out;
    std::istringstream lines(ZelkUtil_Test_Calls());
    for (std::string line; std::getline(lines, line);) out.push_back(line.substr(0, line.find(' ')));
    return out;
}

// One live ZELKDIAG_GetProtectionStatus, and its time split into the
// plug-in's own work, the stand-ins' work and the simulated system's work
// for the same call, each measured in this run: the stand-ins' and the
// system's by making their calls directly (checked against what the live
// call made), the plug-in's as what is left.
void BM_LiveStatus(benchmark::State& state) {
    Plugin p;
    const auto live = [&] {
        Plugin::Forget();
        zelk::ProtectionStatus* r = nullptr;
        const int32_t result = p.host.getProtectionStatus(&r);
        p.host.freeProtectionStatus(r);
        return result;
    };
    // What one live call asks of the stand-ins and of the system.
    live();
    size_t mark = sim::CallLog().size();
    if (live() != 0) {
        state.SkipWithError("not served live");
        return;
    }
    const std::map<std::string, uint32_t> systemOfCall = SystemCalls(mark);
    const std::vector<std::string> standinOfCall = StandinCalls();
    const uint32_t blocks = ZUTALLOC_Test_Allocations();
    StandinWork standins;
    standins.SetBlocks(blocks);
    standins.Hold();
    Plugin::Forget();
    mark = sim::CallLog().size();
    standins();
    const std::map<std::string, uint32_t> systemOfStandins = SystemCalls(mark);
    standins.Drop();
    if (StandinCalls() != standinOfCall) {
        state.SkipWithError("the stand-ins' reference no longer makes the data-object calls of a live call");
        return;
    }
    // The system's calls the stand-ins make themselves are theirs.
    std::map<std::string, uint32_t> ours = systemOfCall;
    for (const auto& [op, n] : systemOfStandins) {
        if (ours[op] < n) {
            state.SkipWithError(("the stand-ins' reference makes more " + op + " than a live call").c_str());
            return;
        }
        ours[op] -= n;
    }
    std::map<std::string, uint32_t> values;
    for (const char* op : {"VariantClear", "VariantCopy", "SysAllocStringLen", "MultiByteToWideChar", "WideCharToMultiByte"})
        values[op] = ours[op];
    SystemWork system(values, reinterpret_cast<const void*>(p.host.getProtectionStatus),
                      sim::FileBytes(kFolder + u"\\ZelkWorks\\Diagnostic.ini").value_or(""));
    mark = sim::CallLog().size();
    system();
    std::map<std::string, uint32_t> replayed = SystemCalls(mark);
    for (auto it = ours.begin(); it != ours.end();) it = it->second == 0 ? ours.erase(it) : std::next(it);
    if (replayed != ours) {
        std::string differing;
        for (const auto& [op, n] : ours)
            if (replayed[op] != n) differing += " " + op;
        state.SkipWithError(("the system's reference no longer makes the calls of a live call:" + differing).c_str());
        return;
    }
    // Forgetting the logs between calls is the benchmark's own, not the call's.
    const double forgetNs = NanosecondsEach([] { Plugin::Forget(); }, 200);

    uint64_t allocations = 0;
    for (auto _ : state) {
        live();
        allocations += ZUTALLOC_Test_Allocations();
    }
    Report(state, static_cast<uint32_t>(allocations));
    // Each the least disturbed of rounds taken in turn: the plug-in's part is
    // what is left, so the three must be had under the same load.
    double totalNs = 1e18, standinNs = 1e18, systemNs = 1e18;
    for (int round = 0; round < 15; ++round) {
        totalNs = std::min(totalNs, NanosecondsEach(live, 50) - forgetNs);
        standins.Hold();
        standinNs = std::min(standinNs, NanosecondsEach([&] { Plugin::Forget(); standins(); }, 50) - forgetNs);
        standins.Drop();
        systemNs = std::min(systemNs, NanosecondsEach(system, 50));
    }
    const double oursNs = totalNs - standinNs - systemNs;
    state.counters["ratio/standins"] = standinNs > 0 ? totalNs / standinNs : 0;
    state.counters["share/ours"] = totalNs > 0 ? oursNs / totalNs : 0;
    state.counters["share/standins"] = totalNs > 0 ? standinNs / totalNs : 0;
    state.counters["share/system"] = totalNs > 0 ? systemNs / totalNs : 0;
}
BENCHMARK(BM_LiveStatus)->Unit(benchmark::kMicrosecond);

void BM_CachedStatus(benchmark::State& state) {
    Plugin p;
    zelk::ProtectionStatus* r = nullptr;
    p.host.getProtectionStatus(&r);  // writes the cache
    p.host.freeProtectionStatus(r);
    ZelkUtil_Test_SetObject(u"Rvt.Configuration", 1);
    sim::AddService(u"TarvServiceMain", sim::ServiceScript{1});
    uint64_t allocations = 0;
    for (auto _ : state) {
        Plugin::Forget();
        if (p.host.getProtectionStatus(&r) != 2004) state.SkipWithError("not served from the cache");
        p.host.freeProtectionStatus(r);
        allocations += ZUTALLOC_Test_Allocations();
    }
    Report(state, static_cast<uint32_t>(allocations));
}
BENCHMARK(BM_CachedStatus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
