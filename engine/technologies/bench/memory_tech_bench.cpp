// One memory-sample analysis through the real plug-in and the stand-in
// engine, beside the stand-in's own cost for the same engine calls.
#include <benchmark/benchmark.h>

#include <chrono>

#include <tarv/standins/engine_driver.h>
#include <tarv/standins/zutalloc_control.h>

#include "standin_results.h"

namespace {

// Lean blocks, as the product's heap keeps them: the stand-in's call log and
// guard pages would otherwise be most of what is measured.
[[maybe_unused]] const bool g_leanAllocator = (ZUTALLOC_Test_SetLean(true), true);

constexpr uint32_t kOwner = 0x3077000;
constexpr uint32_t kResultItems[6] = {0x402012A, 0x402012B, 0x402012C,
                                      0x402012D, 0x402012E, 0x4020131};

void Script() {
    VEBSTAND_Reset();
    for (uint32_t i = 0; i < 6; ++i) VEBSTAND_SetResult(kResultItems[i], static_cast<int32_t>(i + 1));
}

ISample* NewSample() {
    ISample* sample = VEBSTAND_NewSample(5, true);
    const uint8_t block[16] = {};
    VEBSTAND_SetContextItem(sample, 0x1010016, block, sizeof block);
    return sample;
}

int32_t TARV_ENGINE_CDECL Callback(void*, void* user) {
    auto* sample = static_cast<ISample*>(user);
    void* found = nullptr;
    idata_getPtrData(sample, &found, SAMPLE_KEY_ANALYSIS, &kOwner);
    auto* config = static_cast<CAnalysisConfig*>(static_cast<ITarvInterface*>(found));
    StandinResults(config, sample, kOwner);
    config->Release();
    return 0;
}

// The engine calls one analysis makes, made directly.
void OneStandinAnalysis(NCoordInterface* coordinator) {
    ISample* sample = NewSample();
    sample->GetType();
    void* context = nullptr;
    idata_getPtrData(sample, &context, SAMPLE_KEY_CONTEXT, nullptr);
    auto* ctx = static_cast<TarvAnalysisContext*>(context);
    CAnalysisConfig* config = nullptr;
    CAnalysisConfig_Create(coordinator, ctx, &config);
    idata_storeTarvData(sample, config, SAMPLE_KEY_ANALYSIS, &kOwner);
    const uint32_t mode = 17;
    config->SetItem(0x401011F, &mode, 4);
    config->Analize(ctx, &Callback, sample);
    ISampleStore* store = sample->GetStore();
    uint32_t size = 0;
    coordinator->GetValue(ctx, 0x1010016, nullptr, &size);
    void* bytes = Qcalloc(1, size, 0);
    coordinator->GetValue(ctx, 0x1010016, bytes, &size);
    idata_storeBufferData(sample, bytes, size, SAMPLE_KEY_BLOCK, &kOwner);
    Qfree(bytes);
    int32_t kept = 0;
    store->GetOwnedInt(kOwner, &SAMPLE_KEY_RESULT5, &kept);
    store->RemoveValue(kOwner, &SAMPLE_KEY_ANALYSIS);
    store->Release();
    config->Release();
    sample->Release();
}

void OnePluginAnalysis(ISampleAnalyzer* analyzer) {
    ISample* sample = NewSample();
    int32_t verdict = 0;
    analyzer->Analyze(sample, &verdict, 0);
    sample->Release();
}

// Keeps the stand-in's log short over long runs.
void TrimLog() {
    if (VEBSTAND_LogSize() > 100000) {
        Script();
    }
}

template <class F>
double NanosecondsEach(F&& f, int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        f();
        TrimLog();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() / n;
}

void StandinAlone(benchmark::State& state) {
    Script();
    NCoordInterface* coordinator = nullptr;
    NCoordInterface_create(&coordinator, VEBSTAND_Manager(), 31);
    for (auto _ : state) {
        OneStandinAnalysis(coordinator);
        TrimLog();
    }
    coordinator->Release();
}
BENCHMARK(StandinAlone);

void ThroughThePlugin(benchmark::State& state) {
    standin::PluginModule module;
    if (!module.Load(standin::Widen(TARV_VEBMDT_PATH))) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    Script();
    IPlugin* plugin = module.getPlugin();
    ITarvInterface* tech = nullptr;
    plugin->CreateObject(kOwner, VEBSTAND_PluginManager(), VEBSTAND_Manager(), &tech);
    auto* analyzer = static_cast<ISampleAnalyzer*>(tech);
    const uint32_t allocations = ZUTALLOC_Test_Allocations();
    int64_t samples = 0;
    for (auto _ : state) {
        OnePluginAnalysis(analyzer);
        TrimLog();
        ++samples;
    }
    // The stand-in's own objects are not zutalloc's: these are the plug-in's
    // (and the block it keeps).
    state.counters["zutalloc_allocs_per_sample"] =
        samples ? double(ZUTALLOC_Test_Allocations() - allocations) / double(samples) : 0;
    // The same engine calls made directly, measured in this run.
    NCoordInterface* coordinator = nullptr;
    NCoordInterface_create(&coordinator, VEBSTAND_Manager(), 31);
    const double reference = NanosecondsEach([&] { OneStandinAnalysis(coordinator); }, 2000);
    const double plugin_ns = NanosecondsEach([&] { OnePluginAnalysis(analyzer); }, 2000);
    coordinator->Release();
    state.counters["standin_ns_per_sample"] = reference;
    state.counters["ratio/standin"] = reference > 0 ? plugin_ns / reference : 0;
    tech->Release();
    plugin->Release();
}
BENCHMARK(ThroughThePlugin);

}  // namespace

BENCHMARK_MAIN();
