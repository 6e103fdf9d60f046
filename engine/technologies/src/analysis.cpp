#include "analysis.h"

namespace vebmdt {

namespace {

// The result items in the order they are read.
constexpr int kReadOrder[6] = {0, 1, 4, 2, 3, 5};  // indexes into kResultKeys

}  // namespace

TarvResult CreateAnalysis(NCoordInterface* coordinator, TarvAnalysisContext* context,
                          TarvPtr<CAnalysisConfig>& out) {
    out.Reset();
    const TarvResult created = CAnalysisConfig_Create(coordinator, context, out.Out());
    return created >= 0 && !out ? TARV_E_NOOBJECT : created;
}

TarvPtr<CAnalysisConfig> FindAnalysis(ISample* sample, uint32_t owner) {
    void* found = nullptr;
    if (idata_getPtrData(sample, &found, SAMPLE_KEY_ANALYSIS, &owner) < 0 || found == nullptr) {
        return {};
    }
    return TarvPtr<CAnalysisConfig>(static_cast<CAnalysisConfig*>(static_cast<ITarvInterface*>(found)));
}

TarvPtr<CAnalysisConfig> AttachResults(CAnalysisConfig* configuration) {
    uint32_t handle = 0;
    uint32_t size = 4;
    TarvPtr<CAnalysisConfig> results;
    if (configuration->GetItem(kAnalysisResultHandle, &handle, &size) >= 0 &&
        CAnalysisConfig_Attach(configuration->coord(), handle, 0, results.Out()) < 0) {
        results.Reset();
    }
    return results;
}

bool ReadResults(CAnalysisConfig* configuration, int32_t values[6]) {
    TarvPtr<CAnalysisConfig> results = AttachResults(configuration);
    if (!results) {
        return false;
    }
    for (int i : kReadOrder) {
        values[i] = 0;
        uint32_t valueSize = 4;
        results->GetItem(kResultKeys[i].item, &values[i], &valueSize);  // results not used
    }
    return true;
}

void StoreResults(ISample* sample, uint32_t owner, const int32_t values[6]) {
    for (int i = 0; i < 6; ++i) {
        idata_storeIntData(sample, values[i], kResultKeys[i].key, &owner);
    }
}

bool TransferBlock(const TransferContext& t) {
    uint32_t size = 0;
    if (t.coordinator->GetValue(t.context, kContextBlock, nullptr, &size) != kCoordMoreData ||
        size == 0) {
        return true;
    }
    // Checked: the coordinator would write through a null block.
    void* bytes = Qcalloc(1, size, 0);
    if (bytes == nullptr) return false;
    uint32_t got = size;
    if (t.coordinator->GetValue(t.context, kContextBlock, bytes, &got) >= 0) {
        idata_storeBufferData(t.sample, bytes, got < size ? got : size, SAMPLE_KEY_BLOCK, &t.owner);
    }
    Qfree(bytes);
    return true;
}

void KeepOrRemoveAnalysis(ISampleStore* store, uint32_t owner) {
    int32_t kept = 0;
    if (store->GetOwnedInt(owner, &SAMPLE_KEY_RESULT5, &kept) < 0 || kept != 2) {
        store->RemoveValue(owner, &SAMPLE_KEY_ANALYSIS);
    }
}

void KeepOrRemoveAnalysis(ISample* sample, uint32_t owner) {
    TarvPtr<ISampleStore> store(sample->GetStore());
    if (store) KeepOrRemoveAnalysis(store.Get(), owner);
}

}  // namespace vebmdt
