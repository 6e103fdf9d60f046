// Speed of the framework's common operations, with the allocations each makes
// (counted by the test allocator) printed beside the time.
#include <benchmark/benchmark.h>

#include <tarv/framework/configurable.h>
#include <tarv/framework/values.h>

#include "../tests/counting_allocator.h"

namespace {

void ReportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(testalloc::Count() - before), benchmark::Counter::kAvgIterations);
}

void BM_WriteReadSmallValue(benchmark::State& state) {
    TarvLocalValue<uint32_t> value(0x400B003);
    TarvLocalValue<uint32_t> back;
    const uint64_t before = testalloc::Count();
    for (auto _ : state) {
        CTarvArchive a(CTarvFactory::GetInstance());
        value.Serialize(&a);
        a.BeginRead();
        back.Deserialize(&a);
        benchmark::DoNotOptimize(back.Value());
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_WriteReadSmallValue);

void BM_FactoryLookup(benchmark::State& state) {
    CTarvFactory* f = CTarvFactory::GetInstance();
    const uint64_t before = testalloc::Count();
    for (auto _ : state) {
        // The last of the 22: the longest linear search.
        benchmark::DoNotOptimize(f->Lookup(TarvTypeName::kInt64List));
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_FactoryLookup);

void BM_CopyFromWideString(benchmark::State& state) {
    TarvLocalValue<std::u16string> source(u"C:\\Program Files\\Vorna Security\\Tarv Av");
    TarvLocalValue<std::u16string> target;
    const uint64_t before = testalloc::Count();
    for (auto _ : state) {
        target.CopyFrom(&source);
        benchmark::DoNotOptimize(target.Value().data());
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_CopyFromWideString);

// A transport that answers every query with one standing result.
struct OneAnswer final : IConfigTransport {
    struct Result final : IConfigResult {
        int32_t AddRef() override { return 2; }
        int32_t Release() override { return 1; }
        TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    } result;
    TarvLocalValue<uint32_t> value{42};

    OneAnswer() {
        result.value = &value;
        result.status = 0;
    }
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult BeginTransaction(int32_t, uint32_t*) override { return 0; }
    TarvResult CommitTransaction(uint32_t) override { return 0; }
    TarvResult Write(uint32_t, int32_t, uint32_t, ITarvSerializable*, ConfigResultList*) override {
        return 0;
    }
    TarvResult Query(int32_t, uint32_t, TarvCreator, ConfigResultList* results) override {
        IConfigResult* r = &result;
        results->PushBack(&r);
        return 0;
    }
};

void BM_OneAnswerTypedGetter(benchmark::State& state) {
    OneAnswer transport;
    const uint64_t before = testalloc::Count();
    for (auto _ : state) {
        uint32_t v = 0;
        ReadConfigUInt32(&transport, 0, 0x400B005, &v);
        benchmark::DoNotOptimize(v);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_OneAnswerTypedGetter);

}  // namespace

BENCHMARK_MAIN();
