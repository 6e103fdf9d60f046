// The subscribed events technology: decodes the encoded event records of a
// type-2 sample and runs the engine's main pass once per record, in order,
// until one gives a verdict.
#pragma once

#include <cstdint>

#include "event_common.h"
#include "technology.h"

namespace vebmdt {

class CSubscribedEvents final : public CTechnology<CSubscribedEvents> {
public:
    static constexpr uint32_t kId = COMPONENT_SUBSCRIBED_EVENTS;
    static constexpr uint32_t kTraceFlag = kTraceSubscribed;

    CSubscribedEvents(IPluginManager* pluginManager, IManagerBase* manager)
        : CTechnology(pluginManager, manager) {}

    TarvResult Analyze(ISample* sample, int32_t* verdict, uint32_t reserved) override;  // 7

private:
    friend class CTechnology<CSubscribedEvents>;
    ~CSubscribedEvents() = default;

    TarvResult ConstructClass();
    void DestroyClass();
    TarvResult LoadItems(TItemChangeType changeType, TItemStatus status) {
        return LoadEnabledItem(kCfgSubscribedEventsEnabled, enabled_, changeType, status);
    }
    TarvResult JudgeEvents(ISample* sample, int32_t* verdict);

    Flag activation_{false};
    Flag enabled_{true};
    bool joined_ = false;
    bool platformInitialized_ = false;
};

}  // namespace vebmdt
