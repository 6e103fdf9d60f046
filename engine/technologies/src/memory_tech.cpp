#include "memory_tech.h"

namespace vebmdt {

namespace {

constexpr plat::Guid kTraceFile{
    0x206DBF85, 0xDDE3, 0xD863, {0x81, 0x21, 0xA0, 0x1A, 0xEB, 0xEC, 0x5E, 0x6A}};

constexpr uint32_t kItemMode = 0x401011F;
constexpr uint32_t kItemResultHandle = 0x401011A;
constexpr uint32_t kContextBlock = 0x1010016;
constexpr TarvResult kNoRecord = TarvCode(0xC0000002u);
constexpr TarvResult kNoConfiguration = TarvCode(0xC0000007u);

// Result items in the order they are read, and the keys they are stored
// under in the order they are stored.
constexpr uint32_t kResultItems[6] = {0x402012A, 0x402012B, 0x402012C,
                                      0x402012D, 0x402012E, 0x4020131};
struct Stored {
    int index;  // in kResultItems
    TarvDataKey key;
};
constexpr Stored kStoreOrder[6] = {
    {0, SAMPLE_KEY_RESULT1}, {1, SAMPLE_KEY_RESULT2}, {3, SAMPLE_KEY_RESULT3},
    {4, SAMPLE_KEY_RESULT4}, {2, SAMPLE_KEY_RESULT5}, {5, SAMPLE_KEY_RESULT6},
};

void TraceAnalysis(uint16_t number, const char* what, TarvResult code) {
    TraceLine line;
    line.Text("CMemoryTech::Analyze: ").Text(what).Text(" failed with ").Hex(
        static_cast<uint32_t>(code));
    TraceError(kTraceMemory, kTraceFile, number, line);
}

// Releases an engine object at scope end.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() {
        if (p != nullptr) p->Release();
    }
};

}  // namespace

TarvResult CMemoryTech::ConstructClass() {
    technologyId_ = kMemoryTechId;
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
    try {
        return Judge(sample, verdict);
    } catch (const std::bad_alloc&) {
        return TARV_E_OUTOFMEMORY;
    } catch (...) {
        return TARV_E_FAIL;
    }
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

    Held<CAnalysisConfig> configuration;
    TarvResult created = CAnalysisConfig_Create(coordinator_, analysisContext, &configuration.p);
    if (created >= 0 && configuration.p == nullptr) {
        created = TARV_E_NOOBJECT;
    }
    if (created < 0) {
        // Not judged: the engine must not take the untouched verdict as one.
        TraceAnalysis(1, "CAnalysisConfig::Create", created);
        return created;
    }

    MemoryAnalysisRecord record{coordinator_, sample, 0, 0, kMemoryMode};
    const uint32_t owner = technologyId_;
    idata_storeTarvData(sample, configuration.p, SAMPLE_KEY_ANALYSIS, &owner);
    const uint32_t mode = kMemoryMode;
    configuration.p->SetItem(kItemMode, &mode, 4);
    const TarvResult analysed = configuration.p->Analize(analysisContext, &ResultCallback, &record);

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
    const uint32_t owner = kMemoryTechId;
    Held<CAnalysisConfig> configuration;
    void* found = nullptr;
    if (idata_getPtrData(record->sample, &found, SAMPLE_KEY_ANALYSIS, &owner) < 0 ||
        found == nullptr) {
        return kNoConfiguration;
    }
    configuration.p = static_cast<CAnalysisConfig*>(static_cast<ITarvInterface*>(found));

    uint32_t handle = 0;
    uint32_t size = 4;
    if (configuration.p->GetItem(kItemResultHandle, &handle, &size) < 0) {
        return 0;
    }
    Held<CAnalysisConfig> results;
    if (CAnalysisConfig_Attach(configuration.p->coord(), handle, 0, &results.p) < 0 ||
        results.p == nullptr) {
        return 0;
    }
    int32_t values[6] = {};
    for (int i = 0; i < 6; ++i) {
        uint32_t valueSize = 4;
        results.p->GetItem(kResultItems[i], &values[i], &valueSize);  // results not used
    }
    record->verdict = values[0];
    for (const Stored& s : kStoreOrder) {
        idata_storeIntData(record->sample, values[s.index], s.key, &owner);
    }
    return 0;
}

void CMemoryTech::KeepContextBlock(ISample* sample, TarvAnalysisContext* context) {
    Held<ISampleStore> store;
    store.p = sample->GetStore();
    if (store.p == nullptr) {
        return;
    }
    uint32_t size = 0;
    if (coordinator_->GetValue(context, kContextBlock, nullptr, &size) == kCoordMoreData &&
        size != 0) {
        // Checked: the coordinator would write through a null block.
        void* bytes = Qcalloc(1, size, 0);
        if (bytes != nullptr) {
            uint32_t got = size;
            if (coordinator_->GetValue(context, kContextBlock, bytes, &got) >= 0) {
                const uint32_t owner = technologyId_;
                idata_storeBufferData(sample, bytes, got < size ? got : size, SAMPLE_KEY_BLOCK,
                                      &owner);
            }
            Qfree(bytes);
        } else {
            TraceAnalysis(3, "Qcalloc", TARV_E_OUTOFMEMORY);
        }
    }
    int32_t kept = 0;
    if (store.p->GetOwnedInt(technologyId_, &SAMPLE_KEY_RESULT5, &kept) < 0 || kept != 2) {
        store.p->RemoveValue(technologyId_, &SAMPLE_KEY_ANALYSIS);
    }
}

}  // namespace vebmdt
