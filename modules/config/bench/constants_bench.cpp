// One system constant read through the host, beside a value the host answers
// from its own store; and VERSION.INI read and matched, beside reading the
// same file alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include <tarv/framework/configurable.h>
#include <tarv/framework/values.h>
#include <tarv/platform/file.h>
#include <tarv/platform/owners.h>
#include <tarv/sim/calls.h>
#include <tarv/sim/filesystem.h>
#include <tarv/sim/trace.h>
#include <tarv/standins/service_host.h>

#include "counted_allocations.h"
#include "serializable_list_int.h"
#include "system_constants.h"
#include "version_file.h"


namespace {

using Clock = std::chrono::steady_clock;

uint64_t Allocations() { return CountedAllocations(); }

// A query of the host's transport and the release of its answers.
void QueryOnce(IConfigTransport* transport, uint32_t id) {
    Tarv::ListInPlace<IConfigResult*, 1> results;
    transport->Query(0, id, &CSimpleSerializable<int64_t>::CreateInstance, &results);
    benchmark::DoNotOptimize(results.Front());
    TarvReleaseConfigResults(results);
}

// Counters: "allocs/op" of the constant's read; "ratio/host-value": its time
// over the time of a value the stand-in host answers itself.
void BM_ConstantThroughTheHost(benchmark::State& state) {
    sim::DisableTrace();  // no trace consumer, as in service
    ctrlcfg::RegisterModuleTypes();
    standin::ServiceHost host;
    host.PutValue(0, 0x4001234u, new CSimpleSerializable<int64_t>(7));
    ctrlcfg::CXAVOModCtrlConsts* constants = ctrlcfg::CXAVOModCtrlConsts::Create(host.Host());
    void* got = nullptr;
    host.Host()->QueryInterface(IConfigService::kIid, &got);
    TarvPtr<IConfigService> service(static_cast<IConfigService*>(got));
    TarvPtr<IConfigRegistry> registry(service->GetRegistry());
    TarvPtr<IConfigTransport> transport(service->GetTransport());
    registry->RegisterConfigurable(constants);

    Clock::duration ours{}, theirs{};
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = Allocations();
        const auto t0 = Clock::now();
        QueryOnce(transport.Get(), kCfgUtcNow);
        const auto t1 = Clock::now();
        allocations += Allocations() - before;
        QueryOnce(transport.Get(), 0x4001234u);
        theirs += Clock::now() - t1;
        ours += t1 - t0;
    }
    state.counters["allocs/op"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.counters["ratio/host-value"] = theirs.count() > 0 ? double(ours.count()) / double(theirs.count()) : 0.0;
    registry->UnregisterConfigurable(constants);
    constants->Release();
    host.ClearValues();
    sim::EnableTrace(0xFF, 0xFFFFFFFFu);
}
BENCHMARK(BM_ConstantThroughTheHost);

// A version file as an installer writes it: its sections, the nine keys
// and some forty other lines.
std::string RealisticVersionFile() {
    std::string f = "; Tarv Av version file\r\n[VERSION]\r\nVERSION=10.4.1.2207\r\nTYPE=Business\r\nNINST=3\r\n"
                    "BRANCH=release/10.4\r\nBUILD_DATE=10/06/2023 08:30:00\r\nCID=7F3A-19C2\r\n\r\n[MODULES]\r\n"
                    "INSTALLER=10.4.1.118\r\nJOV=4.2.0.77\r\nKOVUPLATFORM=3.9.12\r\n";
    for (int i = 0; i < 40; ++i) {
        f += "MODULE" + std::to_string(i) + "=" + std::to_string(1000 + i) + ".0." + std::to_string(i * 7) + "\r\n";
    }
    return f + "[FILES]\r\nCOUNT=412\r\n";
}

std::string ReadWhole(const std::u16string& path) {
    constexpr uint32_t kShareAll = plat::kFileShareRead | plat::kFileShareWrite | plat::kFileShareDelete;
    plat::ScopedHandle file(plat::CreateFileW(path.c_str(), plat::kGenericRead, kShareAll, plat::kOpenExisting, 0));
    std::string out;
    char buffer[64 * 1024];
    uint32_t n = 0;
    while (plat::ReadFile(file.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
    return out;
}

// Counters: "allocs/op" of the read and match; "ratio/file-read": its time
// over reading the same file whole without looking at it.
void BM_VersionFile(benchmark::State& state) {
    sim::Reset();
    const std::u16string folder = u"C:\\Program Files\\Tarv\\";
    sim::SetFile(folder + u"VERSION.INI", RealisticVersionFile());
    Clock::duration ours{}, theirs{};
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = Allocations();
        const auto t0 = Clock::now();
        auto values = ctrlcfg::ReadVersionFile(folder);
        benchmark::DoNotOptimize(values.data());
        const auto t1 = Clock::now();
        allocations += Allocations() - before;
        benchmark::DoNotOptimize(ReadWhole(folder + u"VERSION.INI"));
        theirs += Clock::now() - t1;
        ours += t1 - t0;
        if (values.size() != 9) state.SkipWithError("the nine values were not found");
    }
    state.counters["allocs/op"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.counters["ratio/file-read"] = theirs.count() > 0 ? double(ours.count()) / double(theirs.count()) : 0.0;
}
BENCHMARK(BM_VersionFile);

}  // namespace

BENCHMARK_MAIN();
