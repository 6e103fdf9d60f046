// What the four technologies share about one analysis by the engine: the
// configuration of the analysis and its items, its six results and their
// keys on the sample, the context block, and whether the configuration stays
// on the sample afterwards.
#pragma once

#include <cstdint>
#include <new>

#include <tarv/agent/engine.h>

namespace vebmdt {

// What `analyze` answers; what it raises becomes a failure code.
template <class F>
TarvResult NoThrow(F&& analyze) {
    try {
        return analyze();
    } catch (const std::bad_alloc&) {
        return TARV_E_OUTOFMEMORY;
    } catch (...) {
        return TARV_E_FAIL;
    }
}

// What a result callback answers without its record or its configuration.
inline constexpr TarvResult kNoRecord = TarvCode(0xC0000002u);
inline constexpr TarvResult kNoConfiguration = TarvCode(0xC0000007u);

// The six result items in the order they are stored, each with its key.
struct ResultKey {
    uint32_t item;
    TarvDataKey key;
};
inline constexpr ResultKey kResultKeys[6] = {
    {kAnalysisResult1, SAMPLE_KEY_RESULT1}, {kAnalysisResult2, SAMPLE_KEY_RESULT2},
    {kAnalysisResult3, SAMPLE_KEY_RESULT3}, {kAnalysisResult4, SAMPLE_KEY_RESULT4},
    {kAnalysisResult5, SAMPLE_KEY_RESULT5}, {kAnalysisResult6, SAMPLE_KEY_RESULT6},
};

// A new analysis configuration of the context; a null one is TARV_E_NOOBJECT.
TarvResult CreateAnalysis(NCoordInterface* coordinator, TarvAnalysisContext* context,
                          TarvPtr<CAnalysisConfig>& out);
// The analysis configuration the technology stored on the sample (with a
// reference), or empty.
TarvPtr<CAnalysisConfig> FindAnalysis(ISample* sample, uint32_t owner);
// The configuration of the analysis's results (GetItem kAnalysisResultHandle, then
// Attach), or empty.
TarvPtr<CAnalysisConfig> AttachResults(CAnalysisConfig* configuration);
// The results of the analysis behind `configuration`, read in the order of
// their items and given in the order of kResultKeys, 0 for an item not
// read. False when the results cannot be reached.
bool ReadResults(CAnalysisConfig* configuration, int32_t values[6]);
void StoreResults(ISample* sample, uint32_t owner, const int32_t values[6]);

// The places one result transfer reads from and writes to.
struct TransferContext {
    ISample* sample;
    NCoordInterface* coordinator;
    TarvAnalysisContext* context;
    uint32_t owner;
};
// The byte block of context item kContextBlock under SAMPLE_KEY_BLOCK; false
// when there was one and no memory for it.
bool TransferBlock(const TransferContext& t);
// Result 5 equal to 2 keeps the analysis configuration on the sample;
// anything else removes it.
void KeepOrRemoveAnalysis(ISample* sample, uint32_t owner);
void KeepOrRemoveAnalysis(ISampleStore* store, uint32_t owner);

}  // namespace vebmdt
