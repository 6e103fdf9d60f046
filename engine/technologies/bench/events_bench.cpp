// The event-record decoder on a realistic event sample (a few hundred
// records of mixed sizes), as a ratio to memcpy of the same bytes in the
// same run; and one event-sample analysis end to end through the real
// plug-in and the stand-in engine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <tarv/standins/engine_driver.h>
#include <tarv/standins/zutalloc_control.h>
#include <tarv/standins/engine_events_control.h>
#include <tarv/standins/event_encoder.h>

#include "event_record.h"

namespace {

// Lean blocks, as the product's heap keeps them: the stand-in's call log and
// guard pages would otherwise be most of what is measured.
[[maybe_unused]] const bool g_leanAllocator = (ZUTALLOC_Test_SetLean(true), true);

using standin::EventRecordBuilder;

// Paths, processes, connections and plain values, as an event source sends them.
std::vector<std::vector<uint8_t>> RealisticRecords() {
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 0; i < 300; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'a' + i % 26));
        switch (i % 4) {
        case 0:
            records.push_back(EventRecordBuilder(0x10003, 0, i)
                                  .Text(0xF0000003, u"C:\\Users\\user\\AppData\\Local\\Temp\\" + n + u".tmp")
                                  .bytes);
            break;
        case 1:
            records.push_back(EventRecordBuilder(0x1000D, 0, i)
                                  .Text(0xF0000000, u"C:\\Windows\\System32\\svchost.exe")
                                  .U64(0xF0000001, 4000 + i)
                                  .Text(0xF0000003, u"C:\\Program Files\\Vendor\\" + n + u".exe")
                                  .Text(0xF0000023, u"\"" + n + u".exe\" /service /run")
                                  .Text(0xF0000024, u"NT AUTHORITY\\SYSTEM")
                                  .bytes);
            break;
        case 2:
            records.push_back(EventRecordBuilder(0x10012, 0, i)
                                  .Text(0xF0000000, u"C:\\Windows\\explorer.exe")
                                  .U32(0xF0000028, 6)
                                  .U32(0xF0000029, 443)
                                  .U32(0xF000002C, 49152 + i)
                                  .U32(0xF000002D, 1)
                                  .Data(0xF000002A, {10, 0, 0, static_cast<uint8_t>(i)})
                                  .Data(0xF000002B, {93, 184, 216, 34})
                                  .Text(0xF000002E, u"tcp")
                                  .bytes);
            break;
        default:
            records.push_back(
                EventRecordBuilder(0x10008, 0, i).U64(0xF0000004, i).U64(0xF0000005, ~i).bytes);
            break;
        }
    }
    return records;
}

size_t TotalBytes(const std::vector<std::vector<uint8_t>>& records) {
    size_t n = 0;
    for (const auto& r : records) n += r.size();
    return n;
}

// Decodes and releases every record once.
void DecodeAll(const std::vector<std::vector<uint8_t>>& records) {
    for (const auto& r : records) {
        auto* record = static_cast<TarvEventRecord*>(Qcalloc(1, sizeof(TarvEventRecord), 0));
        vebmdt::DecodeEventRecord(r.data(), static_cast<uint32_t>(r.size()), record);
        benchmark::DoNotOptimize(record->fields[0]);
        vebmdt::FreeDecodedRecord(record);
    }
}

// memcpy of the same bytes, record by record.
void CopyAll(const std::vector<std::vector<uint8_t>>& records, std::vector<uint8_t>& into) {
    uint8_t* out = into.data();
    for (const auto& r : records) {
        std::memcpy(out, r.data(), r.size());
        out += r.size();
    }
    benchmark::ClobberMemory();
}

template <class F>
double NanosecondsEach(F&& f, int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() / n;
}

void DecoderThroughput(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> records = RealisticRecords();
    const size_t bytes = TotalBytes(records);
    const uint32_t allocations = ZUTALLOC_Test_Allocations();
    int64_t rounds = 0;
    for (auto _ : state) {
        DecodeAll(records);
        ++rounds;
    }
    state.SetBytesProcessed(rounds * static_cast<int64_t>(bytes));
    // Per record: its 72-byte block and a copy of each text.
    const uint32_t perRound =
        rounds ? static_cast<uint32_t>((ZUTALLOC_Test_Allocations() - allocations) / rounds) : 0;
    state.counters["allocs/op"] = double(perRound) / double(records.size());
    std::vector<uint8_t> copy(bytes);
    const double memcpyNs = NanosecondsEach([&] { CopyAll(records, copy); }, 2000);
    const double decodeNs = NanosecondsEach([&] { DecodeAll(records); }, 200);
    state.counters["ratio/memcpy"] = decodeNs > 0 ? memcpyNs / decodeNs : 0;
    // The same number of blocks taken from and given back to the stand-in
    // allocator, measured in this run: the part of the decoding that is the
    // allocator's, not the decoder's.
    const double allocatorNs = NanosecondsEach(
        [&] {
            for (uint32_t i = 0; i < perRound; ++i) Qfree(Qmalloc(32, 0));
        },
        200);
    state.counters["allocator_share"] = decodeNs > 0 ? allocatorNs / decodeNs : 0;
    state.counters["records"] = double(records.size());
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(DecoderThroughput);

// One type-2 sample with ten encoded records through the subscribed events
// technology of the real plug-in: decoded, each run by the engine.
void EventSampleThroughThePlugin(benchmark::State& state) {
    standin::PluginModule module;
    if (!module.Load(standin::Widen(TARV_VEBMDT_PATH))) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    VEBSTAND_Reset();
    IPlugin* plugin = module.getPlugin();
    ITarvInterface* tech = nullptr;
    plugin->CreateObject(0x307F000, VEBSTAND_PluginManager(), VEBSTAND_Manager(), &tech);
    auto* analyzer = static_cast<ISampleAnalyzer*>(tech);
    std::vector<std::vector<uint8_t>> records = RealisticRecords();
    records.resize(10);
    const auto one = [&] {
        ISample* sample = VEBSTAND_NewSample(2, true);
        standin::PutEncodedEvents(sample, records);
        int32_t verdict = 0;
        analyzer->Analyze(sample, &verdict, 0);
        sample->Release();
        if (VEBSTAND_LogSize() > 100000) VEBSTAND_Reset();
    };
    const uint32_t allocations = ZUTALLOC_Test_Allocations();
    int64_t samples = 0;
    for (auto _ : state) {
        one();
        ++samples;
    }
    state.counters["allocs/sample"] =
        samples ? double(ZUTALLOC_Test_Allocations() - allocations) / double(samples) : 0;
    tech->Release();
    plugin->Release();
}
BENCHMARK(EventSampleThroughThePlugin);

}  // namespace

BENCHMARK_MAIN();
