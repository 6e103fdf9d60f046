// Cost of one ZELKDIAG_GetProtectionStatus with live stand-in data and one
// served from the cache, with the allocator's blocks per call beside the
// time; the reference is the stand-in's own cost for the data objects one
// live call opens and closes.
#include <benchmark/benchmark.h>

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

void BM_LiveStatus(benchmark::State& state) {
    Plugin p;
    uint64_t allocations = 0;
    for (auto _ : state) {
        Plugin::Forget();
        zelk::ProtectionStatus* r = nullptr;
        if (p.host.getProtectionStatus(&r) != 0) state.SkipWithError("not served live");
        p.host.freeProtectionStatus(r);
        allocations += ZUTALLOC_Test_Allocations();
    }
    Report(state, static_cast<uint32_t>(allocations));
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

// Reference: the data objects of one live call, opened and closed straight
// through the stand-in.
void BM_StandInObjects(benchmark::State& state) {
    Plugin p;
    NSZelkUtil::IVMRRVTInstance* created = nullptr;
    ZelkUtil_CreateVMRObject(1, 1, &created);
    auto* manager = NSZelkUtil::Convert<NSZelkUtil::IVMRRVTManager>(created);
    created->Release();
    const char16_t* names[] = {u"Rvt.Configuration", u"Rvt.Update", u"Rvt.Autodiagnostic",
                               u"Rvt.Autodiagnostic.Request", u"Rvt.Notification", u"Rvt.NotificationData"};
    for (auto _ : state) {
        Plugin::Forget();
        for (const char16_t* name : names) {
            plat::ScopedBstr b;
            b.allocate(name);
            NSZelkUtil::IVMRDispatch* object = nullptr;
            manager->GetObject(b.get(), &object);
            object->Release();
        }
    }
    manager->Release();
}
BENCHMARK(BM_StandInObjects)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
