// Speed of the framework's common operations, with the allocations each makes
// (counted by the test allocator) printed beside the time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include <tarv/framework/configurable.h>
#include <tarv/framework/values.h>

#include "../tests/counting_allocator.h"

namespace {

void ReportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(testalloc::Count() - before), benchmark::Counter::kAvgIterations);
}

// A small value written to a fresh archive and read back. The archive's
// fields are handed over in memory between the steps, as they are when the
// steps come from other modules; with the transfers inline the compiler
// would otherwise fold the archive away and time a plain copy.
void RoundTrip(TarvLocalValue<uint32_t>& value, TarvLocalValue<uint32_t>& back) {
    CTarvArchive a(CTarvFactory::GetInstance());
    benchmark::DoNotOptimize(a);
    value.Serialize(&a);
    benchmark::DoNotOptimize(a);
    a.BeginRead();
    benchmark::DoNotOptimize(a);
    back.Deserialize(&a);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(back.Value());
}

void BM_WriteReadSmallValue(benchmark::State& state) {
    TarvLocalValue<uint32_t> value(0x400B003);
    TarvLocalValue<uint32_t> back;
    const uint64_t before = testalloc::Count();
    for (auto _ : state) {
        RoundTrip(value, back);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_WriteReadSmallValue);

// The same round trip beside a memcpy of the bytes it puts in the archive.
// The copies are timed right before and right after the round trips, as many
// as there are round trips, so load that shifts during the run weighs on both.
void BM_ArchiveRoundTripOverMemcpy(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    TarvLocalValue<uint32_t> value(0x400B003);
    TarvLocalValue<uint32_t> back;

    CTarvArchive sample(CTarvFactory::GetInstance());
    value.Serialize(&sample);
    const uint8_t* source = sample.Data();
    size_t size = sample.GetLength();
    benchmark::DoNotOptimize(size);  // a real memcpy call, not two stores
    uint8_t target[sizeof(uint32_t) * 16];
    if (size == 0 || size > sizeof target) {
        state.SkipWithError("the value's archive is not a small one");
        return;
    }
    auto copies = [&](benchmark::IterationCount n) {
        const auto start = Clock::now();
        for (benchmark::IterationCount i = 0; i < n; ++i) {
            std::memcpy(target, source, size);
            benchmark::ClobberMemory();
        }
        return Clock::now() - start;
    };

    const uint64_t allocsBefore = testalloc::Count();
    Clock::duration reference = copies(state.max_iterations);
    const auto start = Clock::now();
    for (auto _ : state) {
        RoundTrip(value, back);
    }
    const Clock::duration ours = Clock::now() - start;
    ReportAllocations(state, allocsBefore);
    reference += copies(state.max_iterations);
    if (back.Value() != value.Value()) {
        state.SkipWithError("the value did not come back");
        return;
    }
    // Twice the copies as round trips were timed.
    state.counters["ratio/memcpy"] =
        reference.count() > 0 ? 2.0 * double(ours.count()) / double(reference.count()) : 0.0;
    state.SetLabel(std::to_string(size) + " bytes");
}
BENCHMARK(BM_ArchiveRoundTripOverMemcpy);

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
