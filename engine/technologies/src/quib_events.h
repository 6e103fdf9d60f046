// The QUIB events technology: judges type-19 samples from their record and
// type-2 samples through one main pass over a record it builds from the
// event's values, a block of the platform library and the event's text.
#pragma once

#include <cstdint>

#include "event_common.h"
#include "technology.h"

namespace vebmdt {

class CQUIBEvents final : public CTechnology<CQUIBEvents> {
public:
    static constexpr uint32_t kId = COMPONENT_QUIB_EVENTS;
    static constexpr uint32_t kTraceFlag = kTraceQuib;

    CQUIBEvents(IPluginManager* pluginManager, IManagerBase* manager)
        : CTechnology(pluginManager, manager) {}

    TarvResult Activate() override;                                                     // 3
    void Deactivate() override;                                                         // 4
    // The shared part, then the version strings still empty.
    TarvResult Initialize(TProfile profile) override;                                   // 5
    TarvResult Analyze(ISample* sample, int32_t* verdict, uint32_t reserved) override;  // 7

    VersionStrings& Versions() { return versions_; }

private:
    friend class CTechnology<CQUIBEvents>;
    ~CQUIBEvents() = default;

    TarvResult ConstructClass();
    void DestroyClass();
    TarvResult LoadItems(TItemChangeType changeType, TItemStatus status) {
        return LoadEnabledItem(kCfgQuibEventsEnabled, enabled_, changeType, status);
    }
    void LoadVersions();
    TarvResult JudgeEvent(ISample* sample, int32_t* verdict);

    VersionStrings versions_;
    Flag activation_{false};
    Flag enabled_{true};
    bool platformInitialized_ = false;
};

}  // namespace vebmdt
