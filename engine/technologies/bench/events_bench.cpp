// The event-record decoder on a realistic event sample (a few hundred
// records of mixed sizes), as a ratio to memcpy of the same bytes in the
// same run; and one event-sample analysis end to end through the real
// plug-in and the stand-in engine, as a ratio to the engine's own work for
// the same sample. Nearly all of an event sample is the stand-in engine's:
// it logs each of the few hundred calls one sample makes as text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <tarv/standins/engine_driver.h>
#include <tarv/standins/zutalloc_control.h>
#include <tarv/standins/engine_events_control.h>
#include <tarv/standins/event_encoder.h>

#include <tarv/framework/list.h>

#include "event_record.h"
#include "standin_results.h"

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
    state.counters["ratio/memcpy"] = memcpyNs > 0 ? decodeNs / memcpyNs : 0;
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

// ---- one event sample: the plug-in and the engine's own work for it ----------------------

constexpr uint32_t kSubscribedOwner = 0x307F000;

std::vector<std::vector<uint8_t>> TenRecords() {
    std::vector<std::vector<uint8_t>> records = RealisticRecords();
    records.resize(10);
    return records;
}

struct StandinRecord {
    NCoordInterface* coordinator;
    ISample* sample;
};

int32_t TARV_ENGINE_CDECL StandinCallback(void*, void* user) {
    auto* r = static_cast<StandinRecord*>(user);
    ISample* sample = r->sample;
    void* found = nullptr;
    idata_getPtrData(sample, &found, SAMPLE_KEY_ANALYSIS, &kSubscribedOwner);
    auto* config = static_cast<CAnalysisConfig*>(static_cast<ITarvInterface*>(found));
    void* context = nullptr;
    idata_getPtrData(sample, &context, SAMPLE_KEY_CONTEXT, nullptr);
    uint32_t cursor = 0;
    mapZUTErrorToTarvError(r->coordinator->FindFirst(static_cast<TarvAnalysisContext*>(context), 0x40101C1, &cursor));
    StandinResults(config, sample, kSubscribedOwner);
    config->Release();
    return 0;
}

// What the subscribed events technology asks of the engine, its platform
// library and its allocator for one sample, asked directly: the same calls
// with the same arguments, the same blocks taken and given back, and none of
// the plug-in's own work (the decoding, the checks, the bookkeeping).
void StandinEventAnalysis(NCoordInterface* coordinator, const std::vector<std::vector<uint8_t>>& records,
                          uint32_t blocks) {
    ISample* sample = VEBSTAND_NewSample(2, true);
    standin::PutEncodedEvents(sample, records);
    const uint32_t owner = kSubscribedOwner;
    sample->GetType();
    ISampleStore* store = sample->GetStore();
    TarvSampleValue value{};
    store->GetValue(&SAMPLE_KEY_ENCODED_EVENTS, &value);
    value.object->Release();
    int32_t stored = 0;
    idata_getIntData(sample, &stored, SAMPLE_KEY_RESULT1, &owner);
    void* found = nullptr;
    idata_getPtrData(sample, &found, SAMPLE_KEY_CONTEXT, nullptr);
    auto* context = static_cast<TarvAnalysisContext*>(found);
    CAnalysisConfig* config = nullptr;
    CAnalysisConfig_Create(coordinator, context, &config);
    TarvPalObject* object = nullptr;
    VEBPAL_InitializeObject(&object, VEBSTAND_PluginManager(), VEBSTAND_Manager(), 0, sample);
    idata_storeTarvData(sample, config, SAMPLE_KEY_ANALYSIS, &owner);
    for (const TarvDataKey* key : {&SAMPLE_KEY_EVENT_VALUE7, &SAMPLE_KEY_ORIGIN, &SAMPLE_KEY_EVENT_VALUE11}) {
        TarvSampleValue v{};
        store->GetValue(key, &v);
    }
    coordinator->SetContextValue(context, 0x30201D9, &object, sizeof object, nullptr, 1);

    sample->GetType();
    ISampleStore* events = sample->GetStore();
    TarvSampleValue listValue{};
    events->GetValue(&SAMPLE_KEY_ENCODED_EVENTS, &listValue);
    auto* list = static_cast<IList<ITarvInterface*>*>(listValue.object);
    {
        ReleaseListIterator<ITarvInterface*> it(list->Begin());
        for (; !it->IsEnd(); it->Next()) {
            TarvPtr<IEventData> event = TarvQuery<IEventData>(*it->Get());
            uint32_t size = event->GetSize();
            void* bytes = Qmalloc(size, 0);
            event->GetData(bytes, &size);
            Qfree(bytes);
        }
    }
    list->Release();
    events->Release();
    // The plug-in's other blocks: records and their texts.
    for (uint32_t i = 2 * static_cast<uint32_t>(records.size()); i < blocks; ++i) Qfree(Qmalloc(72, 0));
    for (size_t i = 0; i < records.size(); ++i) Qfree(Qcalloc(1, sizeof(TarvEventRecord), 0));

    TarvEventRecord record{};
    StandinRecord user{coordinator, sample};
    for (size_t r = 0; r < records.size(); ++r) {
        const void* pointer = &record;
        coordinator->SetContextValue(context, 0x30800F9, &pointer, sizeof pointer, nullptr, 0);
        const uint32_t mode = 512;
        config->SetItem(0x401011F, &mode, 4);
        config->Analize(context, &StandinCallback, &user);
        uint32_t size = 0;
        coordinator->GetValue(context, 0x1010016, nullptr, &size);
        int32_t flag = 0;
        size = 4;
        coordinator->GetValue(context, 0x40101A7, &flag, &size);
        idata_storeIntData(sample, 1, SAMPLE_KEY_FLAG, &owner);
        for (uint32_t item : {0x40101A9u, 0x40101BFu}) {
            int32_t v = 0;
            size = 4;
            coordinator->GetValue(context, item, &v, &size);
        }
        void* p = nullptr;
        size = sizeof p;
        coordinator->GetValue(context, 0x40101BD, &p, &size);
        int32_t v = 0;
        size = 4;
        coordinator->GetValue(context, 0x30201E8, &v, &size);
        idata_storeIntData(sample, 0, SAMPLE_KEY_VALUE, nullptr);
        size = sizeof p;
        coordinator->GetValue(context, 0x301001B, &p, &size);
    }
    const void* none = nullptr;
    coordinator->SetContextValue(context, 0x30800F9, &none, sizeof none, nullptr, 0);
    ISampleStore* last = sample->GetStore();
    int32_t kept = 0;
    last->GetOwnedInt(owner, &SAMPLE_KEY_RESULT5, &kept);
    last->RemoveValue(owner, &SAMPLE_KEY_ANALYSIS);
    last->Release();
    config->Release();
    coordinator->SetContextValue(context, 0x30201D9, &none, sizeof none, nullptr, 1);
    VEBPAL_FreeObject(object);
    store->Release();
    sample->Release();
}

// The operation of every engine call from log line `from` on (its arguments
// name objects, which differ from run to run).
std::vector<std::string> Operations(uint32_t from) {
    std::vector<std::string> out;
    for (uint32_t i = from; i < VEBSTAND_LogSize(); ++i) {
        const std::string line = VEBSTAND_LogLine(i);
        out.push_back(line.substr(0, line.find(' ')));
    }
    return out;
}

// One type-2 sample with ten encoded records through the subscribed events
// technology of the real plug-in: decoded, each run by the engine; beside it
// the engine's own work for the same sample, measured in the same run.
void EventSampleThroughThePlugin(benchmark::State& state) {
    standin::PluginModule module;
    if (!module.Load(standin::Widen(TARV_VEBMDT_PATH))) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    VEBSTAND_Reset();
    IPlugin* plugin = module.getPlugin();
    ITarvInterface* tech = nullptr;
    plugin->CreateObject(kSubscribedOwner, VEBSTAND_PluginManager(), VEBSTAND_Manager(), &tech);
    auto* analyzer = static_cast<ISampleAnalyzer*>(tech);
    const std::vector<std::vector<uint8_t>> records = TenRecords();
    const auto one = [&] {
        ISample* sample = VEBSTAND_NewSample(2, true);
        standin::PutEncodedEvents(sample, records);
        int32_t verdict = 0;
        analyzer->Analyze(sample, &verdict, 0);
        sample->Release();
        if (VEBSTAND_LogSize() > 100000) VEBSTAND_Reset();
    };
    NCoordInterface* coordinator = nullptr;
    NCoordInterface_create(&coordinator, VEBSTAND_Manager(), 31);
    // The reference must make the plug-in's engine calls, in its order.
    VEBSTAND_Reset();
    const uint32_t before = ZUTALLOC_Test_Allocations();
    one();
    const uint32_t blocks = ZUTALLOC_Test_Allocations() - before;
    const std::vector<std::string> made = Operations(0);
    VEBSTAND_Reset();
    StandinEventAnalysis(coordinator, records, blocks);
    if (Operations(0) != made) {
        state.SkipWithError("the reference no longer makes the engine calls the plug-in makes");
    }
    VEBSTAND_Reset();

    int64_t samples = 0;
    for (auto _ : state) {
        one();
        ++samples;
    }
    state.counters["allocs/op"] = double(blocks);
    const auto reference = [&] {
        StandinEventAnalysis(coordinator, records, blocks);
        if (VEBSTAND_LogSize() > 100000) VEBSTAND_Reset();
    };
    // Each the least disturbed of rounds taken in turn.
    double standinNs = 1e18, pluginNs = 1e18;
    for (int round = 0; round < 10; ++round) {
        standinNs = std::min(standinNs, NanosecondsEach(reference, 100));
        pluginNs = std::min(pluginNs, NanosecondsEach(one, 100));
    }
    state.counters["standin_ns"] = standinNs;
    state.counters["ratio/standin"] = standinNs > 0 ? pluginNs / standinNs : 0;
    coordinator->Release();
    tech->Release();
    plugin->Release();
}
BENCHMARK(EventSampleThroughThePlugin)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
