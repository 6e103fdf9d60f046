// One check cycle of the real module over the shipped catalog through the
// stand-in host, beside the same host calls made directly: the module's own
// cost of a cycle, and its allocations (through BIRQGP, so the host's are
// not counted) when no item changed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <tarv/agent/diagnostic.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/sim/trace.h>
#include <tarv/standins/birqgp_control.h>
#include <tarv/standins/guest_module.h>
#include <tarv/standins/service_host.h>
#include <tarv/standins/utf.h>

#include "started_module.h"

namespace {

// The shipped order and each item's provider component (0: the module's own
// memory diagnostic, not asked of the host).
const uint32_t kOrder[] = {28, 15, 1, 2, 3, 4, 5, 6, 8, 9, 10, 21, 11, 12,
                           13, 14, 16, 17, 18, 22, 19, 20, 23, 24, 25, 26, 27};
uint32_t Component(uint32_t item) {
    switch (item) {
        case 1: case 3: case 5: case 8: case 9: case 10: return 0x4002000;
        case 2: case 4: return 0x4004000;
        case 6: return 0x4012000;
        case 11: case 12: return 0x401C000;
        case 13: case 26: return 0x4020000;
        case 14: return 0x4021000;
        case 16: case 17: case 18: case 22: return 0x4022000;
        case 19: case 20: return 0x4023000;
        case 21: case 23: return 0x4026000;
        case 24: return 0x402A000;
        case 25: return 0x401F000;
        case 27: return 0x4017000;
    }
    return 0;
}

// The module started, one cycle run so that the next ones find every item unchanged.
using Started = StartedModule;

Started& Module() {
    static Started started;
    return started;
}

// What a cycle asks of the host, without the module around it.
void HostCallsAlone(ITarvHost* host) {
    for (uint32_t item : kOrder) {
        const uint32_t component = Component(item);
        if (component == 0) continue;
        void* got = nullptr;
        if (host->GetService(component, IDiagnostic::kIid, &got) == 0 && got != nullptr) {
            auto* provider = static_cast<IDiagnostic*>(got);
            int32_t pair[2] = {0, 0};
            benchmark::DoNotOptimize(provider->Check(item, pair));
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
    state.counters["items"] = double(sizeof kOrder / sizeof kOrder[0]);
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
