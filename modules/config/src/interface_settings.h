// CXAVOModCtrlCfgInterface: the configurable of component 0x4009800. It
// answers for the ids its host store held at creation, keeps one flag in
// memory only, checks the interface password and tells whether one is set;
// every other read and write passes through to the store.
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/agent/components.h>
#include <tarv/agent/config_items.h>
#include <tarv/framework/config.h>
#include <tarv/framework/lock.h>
#include <tarv/framework/values.h>

#include "configurable_base.h"
#include "settings_password.h"

namespace ctrlcfg {

class CXAVOModCtrlCfgInterface final : public CStoreConfigurable {
public:
    // Takes a counted reference on the store (which may be null: then only
    // the two own ids are listed and every item answers TARV_E_FAIL). Null
    // when no memory is left.
    static CXAVOModCtrlCfgInterface* Create(IConfigStore* store);

    uint32_t GetId() override { return COMPONENT_CONFIG_INTERFACE; }
    TarvResult EnumerateIds(IList<uint32_t>* sink) override;
    TarvResult CopyProfile(int32_t profile, int32_t source) override;
    TarvResult RemoveProfile(int32_t profile) override;
    CTRLCFG_DELETING_DESTRUCTOR(CXAVOModCtrlCfgInterface)

    // Ascending, no duplicates: the store's ids and the memory flag, without
    // the own ids. Raises std::bad_alloc.
    std::vector<uint32_t> IdSet() const;
    // The id set without the password: what the start-up republication
    // publishes.
    std::vector<uint32_t> RepublishedIds() const;

private:
    explicit CXAVOModCtrlCfgInterface(IConfigStore* store);
    ~CXAVOModCtrlCfgInterface() = default;

    TarvResult DoSetValue(int32_t batch, int32_t profile, uint32_t itemId, ITarvSerializable* value) override;
    TarvResult DoGetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override;
    TarvResult CheckPassword(int32_t profile, ITarvSerializable* candidate);

    std::vector<uint32_t> ids_;  // the id set, ascending
    // One flag for every profile, for the life of this configurable; read
    // and written whole under its lock by concurrent host threads.
    bool hasMemoryFlag_ = false;
    CLock memoryLock_;
    TarvLocalValue<bool> memoryFlag_ TARV_GUARDED_BY(memoryLock_){false};
    SettingsPassword password_{kCfgInterfacePassword};
};

}  // namespace ctrlcfg
