// CXAVOModCtrlCfg: the configuration-manager module's guest object. It binds
// the module to the host's configuration service, creates, registers and
// unregisters the three configurables, subscribes the data-file updater and
// republishes its two stores when the service has started.
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/agent/guest.h>
#include <tarv/agent/host.h>
#include <tarv/agent/update.h>
#include <tarv/framework/config.h>
#include <tarv/framework/interface.h>

#include "components.h"
#include "global_settings.h"

namespace ctrlcfg {

// Life-cycle states of this module.
inline constexpr uint32_t kStateInitialized = 0;
inline constexpr uint32_t kStateUninitialized = 1;
inline constexpr uint32_t kStateStopped = 2;
inline constexpr uint32_t kStateStarted = 3;

// The host's item that lists the ids it publishes itself.
inline constexpr uint32_t kHostItemIds = 0x401D001u;

class CXAVOModCtrlCfg final : public ITarvGuest, public ITarvPluginInfo, public ITarvServiceEvents {
public:
    // Count 1; null when no memory is left.
    static CXAVOModCtrlCfg* Create();

    int32_t AddRef() override;
    int32_t Release() override;
    TarvResult QueryInterface(TarvIid iid, void** out) override;
    void* DeletingDestructor(uint32_t flags) override;  // ITarvGuest 3, ITarvPluginInfo 0

    // ITarvGuest
    bool Initialize(ITarvHost* host) override;
    bool Uninitialize() override;
    bool Start(uint32_t reserved) override;
    bool Stop() override;
    bool Shutdown() override;
    bool GetPluginInfo(ITarvPluginInfo** out) override;
    bool QueryFlag10(uint32_t) override { return true; }
    uint32_t GetLastErrorCode() override { return 0; }  // also ITarvPluginInfo's
    const char16_t* GetModuleName() override { return u"ModCtrlCfg"; }
    uint32_t GetModuleId() override { return COMPONENT_CONFIG_GLOBAL; }  // also ITarvPluginInfo's

    // ITarvPluginInfo
    bool QueryFlag1(uint32_t) override { return false; }
    bool QueryFlag2(uint32_t) override { return false; }
    bool QueryFlag4(uint32_t) override { return false; }
    bool GetState(uint32_t* out) override;

    // ITarvServiceEvents
    void OnServiceStarted() override;
    void OnServiceStopping() override {}

    // For tests of the module's inside.
    CXAVOModCtrlCfgGlobal* Global() const { return global_.Get(); }

private:
    CXAVOModCtrlCfg() = default;
    ~CXAVOModCtrlCfg() = default;

    bool InitializeSteps(ITarvHost* host);
    void StartSteps();
    void Republish(uint32_t componentId, IConfigStore* store, const std::vector<uint32_t>& ids);

    TarvRefCount refs_;
    uint32_t state_ = kStateUninitialized;
    TarvPtr<IUpdateable> updater_;
    TarvPtr<IUpdateManager> updateManager_;
    TarvPtr<IConfigRegistry> registry_;
    TarvPtr<IConfigStore> globalStore_;
    TarvPtr<IConfigStore> interfaceStore_;
    TarvPtr<IConfigTransport> transport_;
    TarvPtr<CXAVOModCtrlCfgGlobal> global_;
    TarvPtr<CXAVOModCtrlCfgInterface> interface_;
    TarvPtr<CXAVOModCtrlConsts> constants_;
};

// The host last handed to Initialize (no reference).
ITarvHost* ModuleHost();

}  // namespace ctrlcfg
