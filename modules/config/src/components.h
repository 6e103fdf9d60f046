// The module's other configurables and its data-file updater, as far as the
// guest object relies on them: each is created, registered and subscribed
// where it will live, and grows with its own code (interface settings,
// system constants, the configuration-data-file updater).
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/agent/host.h>
#include <tarv/agent/update.h>
#include <tarv/framework/config.h>

#include "configurable_base.h"
#include "global_settings.h"
#include "interface_settings.h"
#include "system_constants.h"

namespace ctrlcfg {

// The configuration-data-file updater, subscribed with the host's update
// manager for component 0x4009000. Holds counted references on the global
// configurable and its store. Its file subscription and the applying of a
// delivered file come with its own code.
class CCfgFile final : public IUpdateable {
public:
    static CCfgFile* Create(CXAVOModCtrlCfgGlobal* global, IConfigStore* store);

    int32_t AddRef() override { return refs_.Increment(); }
    int32_t Release() override;
    TarvResult QueryInterface(TarvIid iid, void** out) override;
    uint32_t GetId() override { return COMPONENT_CONFIG_GLOBAL; }
    TarvResult GetSubscriptions(IList<ITarvInterface*>* list) override { return TARV_E_FAIL; }
    TarvResult Reserved5(uint32_t) override { return TARV_E_FAIL; }
    TarvResult Accepts(uint32_t component, uint32_t kind) override {
        return component == COMPONENT_CONFIG_GLOBAL && kind == 1 ? 0 : TARV_E_FAIL;
    }
    void Reserved7(uint32_t, uint32_t) override {}
    void Reserved8(uint32_t, uint32_t) override {}

private:
    CCfgFile(CXAVOModCtrlCfgGlobal* global, IConfigStore* store);
    ~CCfgFile();

    TarvRefCount refs_;
    CXAVOModCtrlCfgGlobal* global_;
    IConfigStore* store_;
};

}  // namespace ctrlcfg
