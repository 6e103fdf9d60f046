// The event technology: judges event samples of type 19 from their record
// and of type 2 through the engine's analysis, in an optional pre-pass and
// the main pass, and keeps four version strings in step with the engine.
#pragma once

#include <cstdint>

#include "event_common.h"
#include "technology.h"

namespace vebmdt {

class CEventTech final : public CTechnology<CEventTech> {
public:
    static constexpr uint32_t kId = COMPONENT_EVENT_TECH;
    static constexpr uint32_t kTraceFlag = kTraceEvents;

    CEventTech(IPluginManager* pluginManager, IManagerBase* manager)
        : CTechnology(pluginManager, manager) {}

    TarvResult Activate() override;                                                     // 3
    void Deactivate() override;                                                         // 4
    TarvResult Analyze(ISample* sample, int32_t* verdict, uint32_t reserved) override;  // 7
    // Items kCfgEventSetting1 and 2 to the coordinator.
    virtual TarvResult SetItem(uint32_t reserved, uint32_t itemId, uint32_t value,
                               uint32_t size);                                          // 9

    VersionStrings& Versions() { return versions_; }

private:
    friend class CTechnology<CEventTech>;
    ~CEventTech() = default;

    TarvResult ConstructClass();
    void DestroyClass();
    TarvResult LoadItems(TItemChangeType changeType, TItemStatus status);
    TarvResult JudgeEvent(ISample* sample, int32_t* verdict);
    TarvResult RunPasses(ISample* sample, TarvAnalysisContext* context,
                         EventAnalysisRecord& record, bool& special);
    TarvResult SpecialVerdict(ISample* sample, TarvAnalysisContext* context, TarvResult mapped);

    VersionStrings versions_;
    Flag activation_{false};
    bool joined_ = false;
    bool platformInitialized_ = false;
};

}  // namespace vebmdt
