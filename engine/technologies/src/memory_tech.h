// The memory technology: judges samples of type 5 through an analysis
// configuration in mode 17.
#pragma once

#include <cstddef>
#include <cstdint>

#include "technology.h"

namespace vebmdt {

inline constexpr int32_t kMemorySampleType = 5;
inline constexpr uint32_t kMemoryMode = 17;

// Handed to the engine as the result callback's user argument.
struct MemoryAnalysisRecord {
    NCoordInterface* coordinator;
    ISample* sample;
    int32_t verdict;
    int32_t reserved;
    uint32_t mode;
};
#if defined(__i386__)
static_assert(sizeof(MemoryAnalysisRecord) == 20);
static_assert(offsetof(MemoryAnalysisRecord, verdict) == 8);
static_assert(offsetof(MemoryAnalysisRecord, mode) == 16);
#endif

class CMemoryTech final : public CTechnology<CMemoryTech> {
public:
    static constexpr uint32_t kId = COMPONENT_MEMORY_TECH;
    static constexpr uint32_t kTraceFlag = kTraceMemory;

    CMemoryTech(IPluginManager* pluginManager, IManagerBase* manager)
        : CTechnology(pluginManager, manager) {}

    TarvResult Analyze(ISample* sample, int32_t* verdict, uint32_t reserved) override;  // 7

    // The engine's callback during the analysis; answers 0 once the
    // configuration was found.
    static int32_t TARV_ENGINE_CDECL ResultCallback(void* ignored, void* user);

    bool Enabled() const { return enabled_; }
    bool Activation() const { return activation_; }

private:
    friend class CTechnology<CMemoryTech>;
    ~CMemoryTech() = default;

    TarvResult ConstructClass();
    void DestroyClass();
    TarvResult LoadItems(TItemChangeType changeType, TItemStatus status) {
        return LoadEnabledItem(kCfgMemoryTechEnabled, enabled_, changeType, status);
    }
    TarvResult Judge(ISample* sample, int32_t* verdict);
    void KeepContextBlock(ISample* sample, TarvAnalysisContext* context);

    uint32_t technologyId_ = 0;
    Flag activation_{false};
    Flag enabled_{true};
    bool platformInitialized_ = false;
};

}  // namespace vebmdt
