// One check cycle of the real module over the shipped catalog through the
// stand-in host, beside the same host calls made directly: the module's own
// cost of a cycle, and its allocations (through BIRQGP, so the host's are
// not counted) when no item changed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <tarv/agent/diagnostic.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/autodiag/item_table.h>
#include <tarv/sim/trace.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/utf.h>

#include "started_module.h"

namespace {

// The module started, one cycle run so that the next ones find every item unchanged.
using Started = StartedModule;

Started& Module() {
    static Started started;
    return started;
}

// What a cycle asks of the host, without the module around it.
void HostCallsAlone(ITarvHost* host) {
    for (const autodiag::ItemRow& row : autodiag::kItems) {
        if (row.provider == autodiag::kOwnProvider) continue;  // the module's own, not asked of the host
        void* got = nullptr;
        if (host->GetService(row.provider, IDiagnostic::kIid, &got) == 0 && got != nullptr) {
            auto* provider = static_cast<IDiagnostic*>(got);
            int32_t pair[2] = {0, 0};
            benchmark::DoNotOptimize(provider->Check(row.id, pair));
            provider->Release();
        }
    }
}

// The stand-in keeps a log of every call: emptied now and then, in both loops alike.
void Trim(standin::ServiceHost& host, uint64_t iteration) {
    if (iteration % 256 == 0) host.ClearCalls();
}

void BM_Cycle(benchmark::State& state) {
    Started& m = Module();
    const uint32_t before = BIRQGP_Test_Allocations();
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.diagnostics->DoDiagnostic());
        Trim(m.host, ++i);
    }
    state.counters["allocs/op"] = benchmark::Counter(double(BIRQGP_Test_Allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
    state.counters["items"] = double(std::size(autodiag::kItems));
}
BENCHMARK(BM_Cycle);

void BM_HostCallsAlone(benchmark::State& state) {
    Started& m = Module();
    uint64_t i = 0;
    for (auto _ : state) {
        HostCallsAlone(m.host.Host());
        Trim(m.host, ++i);
    }
}
BENCHMARK(BM_HostCallsAlone);

// Both in one run, alternating, so that the machine's load falls on both
// alike. Counter "ratio/host-calls": a cycle's time over that of its host
// calls alone.
void BM_CycleRatio(benchmark::State& state) {
    Started& m = Module();
    using Clock = std::chrono::steady_clock;
    Clock::duration cycle{}, alone{};
    const uint32_t before = BIRQGP_Test_Allocations();
    uint64_t i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(m.diagnostics->DoDiagnostic());
        const auto t1 = Clock::now();
        HostCallsAlone(m.host.Host());
        const auto t2 = Clock::now();
        cycle += t1 - t0;
        alone += t2 - t1;
        Trim(m.host, ++i);
    }
    state.counters["ratio/host-calls"] = alone.count() > 0 ? double(cycle.count()) / double(alone.count()) : 0.0;
    state.counters["cycle_us"] = benchmark::Counter(
        std::chrono::duration<double, std::micro>(cycle).count(), benchmark::Counter::kAvgIterations);
    state.counters["allocs/op"] = benchmark::Counter(double(BIRQGP_Test_Allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CycleRatio);

}  // namespace

BENCHMARK_MAIN();
