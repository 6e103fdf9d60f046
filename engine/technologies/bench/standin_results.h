// The results of an analysis read and stored as a technology's callback
// reads and stores them, asked of the stand-in engine directly: the part of
// a callback that the benchmarks' references share.
#pragma once

#include <cstdint>

#include <tarv/agent/engine.h>

inline void StandinResults(CAnalysisConfig* config, ISample* sample, uint32_t owner) {
    uint32_t handle = 0, size = 4;
    config->GetItem(0x401011A, &handle, &size);
    CAnalysisConfig* results = nullptr;
    CAnalysisConfig_Attach(config->coord(), handle, 0, &results);
    const uint32_t items[6] = {0x402012A, 0x402012B, 0x402012C, 0x402012D, 0x402012E, 0x4020131};
    int32_t values[6] = {};
    for (int i = 0; i < 6; ++i) {
        size = 4;
        results->GetItem(items[i], &values[i], &size);
    }
    const TarvDataKey keys[6] = {SAMPLE_KEY_RESULT1, SAMPLE_KEY_RESULT2, SAMPLE_KEY_RESULT3,
                                 SAMPLE_KEY_RESULT4, SAMPLE_KEY_RESULT5, SAMPLE_KEY_RESULT6};
    for (int i = 0; i < 6; ++i) idata_storeIntData(sample, values[i], keys[i], &owner);
    results->Release();
}
