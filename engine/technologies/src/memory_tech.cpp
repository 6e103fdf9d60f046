#include "memory_tech.h"

#include "analysis.h"

namespace vebmdt {

namespace {

constexpr plat::Guid kTraceFile{
    0x206DBF85, 0xDDE3, 0xD863, {0x81, 0x21, 0xA0, 0x1A, 0xEB, 0xEC, 0x5E, 0x6A}};

void TraceAnalysis(uint16_t number, const char* what, TarvResult code) {
    TraceLine line;
    line.Text("CMemoryTech::Analyze: ").Text(what).Text(" failed with ").Hex(
        static_cast<uint32_t>(code));
    TraceError(kTraceMemory, kTraceFile, number, line);
}

}  // namespace

TarvResult CMemoryTech::ConstructClass() {
    technologyId_ = COMPONENT_MEMORY_TECH;
    // The technology is made either way; only a successful initialisation
    // is finalized, so that a failed one takes nothing from another object's.
    platformInitialized_ = VEBPAL_Initialize(pluginManager_) >= 0;
    return 0;
}

void CMemoryTech::DestroyClass() {
    if (platformInitialized_) {
        VEBPAL_Finalize();
    }
}

TarvResult CMemoryTech::Analyze(ISample* sample, int32_t* verdict, uint32_t) {
    return NoThrow([&] { return Judge(sample, verdict); });
}

TarvResult CMemoryTech::Judge(ISample* sample, int32_t* verdict) {
    if (sample == nullptr || verdict == nullptr) {
        return TARV_E_INVALIDARG;
    }
    if (sample->GetType() != kMemorySampleType || !enabled_) {
        return SAMPLE_NOT_ANALYZED;
    }
    void* context = nullptr;
    const TarvResult read = idata_getPtrData(sample, &context, SAMPLE_KEY_CONTEXT, nullptr);
    if (read < 0) {
        return read;
    }
    auto* analysisContext = static_cast<TarvAnalysisContext*>(context);

    TarvPtr<CAnalysisConfig> configuration;
    const TarvResult created = CreateAnalysis(coordinator_, analysisContext, configuration);
    if (created < 0) {
        // Not judged: the engine must not take the untouched verdict as one.
        TraceAnalysis(1, "CAnalysisConfig::Create", created);
        return created;
    }

    MemoryAnalysisRecord record{coordinator_, sample, 0, 0, kMemoryMode};
    const uint32_t owner = technologyId_;
    idata_storeTarvData(sample, configuration.Get(), SAMPLE_KEY_ANALYSIS, &owner);
    const uint32_t mode = kMemoryMode;
    configuration->SetItem(kAnalysisMode, &mode, 4);
    const TarvResult analysed = configuration->Analize(analysisContext, &ResultCallback, &record);

    KeepContextBlock(sample, analysisContext);

    if (analysed < 0) {
        // A failed analysis gives no verdict: its code, verdict untouched.
        const TarvResult mapped = mapZUTErrorToTarvError(analysed);
        TraceAnalysis(2, "CAnalysisConfig::Analize", analysed);
        if (mapped < 0) {
            return mapped;
        }
    }
    *verdict = record.verdict;
    return read;
}

int32_t CMemoryTech::ResultCallback(void*, void* user) {
    auto* record = static_cast<MemoryAnalysisRecord*>(user);
    if (record == nullptr) {
        return kNoRecord;
    }
    TarvPtr<CAnalysisConfig> configuration = FindAnalysis(record->sample, COMPONENT_MEMORY_TECH);
    if (!configuration) {
        return kNoConfiguration;
    }
    int32_t values[6];
    if (ReadResults(configuration.Get(), values)) {
        record->verdict = values[0];
        StoreResults(record->sample, COMPONENT_MEMORY_TECH, values);
    }
    return 0;
}

void CMemoryTech::KeepContextBlock(ISample* sample, TarvAnalysisContext* context) {
    TarvPtr<ISampleStore> store(sample->GetStore());
    if (!store) {
        return;
    }
    if (!TransferBlock({sample, coordinator_, context, technologyId_})) {
        TraceAnalysis(3, "Qcalloc", TARV_E_OUTOFMEMORY);
    }
    KeepOrRemoveAnalysis(store.Get(), technologyId_);
}

}  // namespace vebmdt
