// CXAVOModDovaz: the autodiagnostic module's guest object.
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/framework/lock.h>

#include <tarv/agent/birqgp.h>
#include <tarv/agent/events.h>
#include <tarv/agent/guest.h>
#include <tarv/agent/host.h>
#include <tarv/agent/notification.h>
#include <tarv/autodiag/diagnostic_manager.h>
#include <tarv/framework/config.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/interface.h>
#include <tarv/platform/sync.h>
#include <tarv/platform/thread.h>

#include "components.h"
#include "gate.h"
#include "manager.h"

namespace autodiag {

// The notifications the module consumes and provides.
inline constexpr uint32_t NOTIFY_ITEM_STATUS = 0x700001;
inline constexpr uint32_t NOTIFY_DIAGNOSTIC_REPORT = 0x700002;
inline constexpr uint32_t NOTIFY_DIAGNOSTIC_COMMAND = 0x700003;
inline constexpr uint32_t NOTIFY_PROVIDED_UNSENT = 0x10000D;
inline constexpr uint32_t NOTIFY_AUTODIAGNOSTIC_DELAYED = 0x400B001;

// The module's own configuration items.
inline constexpr uint32_t kCfgDelayedSent = 0x400B002;
inline constexpr uint32_t kCfgSecurityCenter = 0x400B003;
inline constexpr uint32_t kCfgServiceStopping = 0x400B004;
inline constexpr uint32_t kCfgFirewallAtBoot = 0x400B005;
inline constexpr uint32_t kCfgMemoryLimitActive = 0x400B006;
inline constexpr uint32_t kCfgMemoryLimitSize = 0x400B007;
inline constexpr uint32_t kCfgMemoryLimitInterval = 0x400B008;

// The module's configurable and its binding to the host's configuration.
class CModDovazCfgMgr : public IConfigurableImpl, public IItemConfigConcerned {
public:
    // Keeps a counted host reference, queries the configuration interfaces
    // and opens the host's configurable as the delegate. False when one is
    // missing; what was found is kept.
    bool Bind(ITarvHost* host);
    // Registers the configurable and the watcher for 0x400B000.
    bool Subscribe();
    // Undoes Subscribe and empties the answered item ids.
    void Unsubscribe();
    // Uninitialize: subscription, transport and delegate, in that order.
    void ReleaseBinding();

    ITarvHost* Host() const { return host_.Get(); }

    // The module's own flags as Bind read them and writes changed them since.
    bool SecurityCenterIntegration() const { return __atomic_load_n(&scIntegration_, __ATOMIC_SEQ_CST); }
    bool FirewallControlAtBoot() const { return __atomic_load_n(&fwControlAtBoot_, __ATOMIC_SEQ_CST); }
    // The last probes' answers.
    bool FirewallPresent() const { return __atomic_load_n(&fwPresent_, __ATOMIC_SEQ_CST); }
    bool AntivirusPresent() const { return __atomic_load_n(&avPresent_, __ATOMIC_SEQ_CST); }
    IConfigTransport* Transport() const { return transport_.Get(); }

    // ReadConfigBool through the module's transport, profile 0: true when it
    // answered 0 or more.
    bool ReadBool(uint32_t itemId, bool* out);
    // The memory limits from the host's configurable, profile 0: false when
    // 0x400B006 cannot be read (nothing more is read then).
    bool ReadMemoryLimits(bool* active, uint32_t* sizeMiB, uint32_t* intervalSeconds);
    // SetValue(batch 0, profile 0) of a new bool value on target.
    static TarvResult WriteBool(IConfigurable* target, uint32_t itemId, bool value);
    // The firewall and anti-virus probes over other modules' items; each
    // keeps its answer.
    bool ProbeFirewall();
    bool ProbeAntivirus();
    // On the published manager; nothing without one.
    void StartSecurityCenterThread(bool refreshAfterwards);

    // The host's calls pass the gate. The base (entries, then the delegate)
    // stores and answers the items; config_mgr.cpp adds what a write of one
    // of the module's own items does to the module, keeps the
    // service-stopping flag itself, and acts on changes of the watched items.
    TarvResult EnumerateIds(IList<uint32_t>* sink) override;
    TarvResult EndUpdate(int32_t batch) override;
    TarvResult SetValue(int32_t batch, int32_t profile, uint32_t itemId,
                        ITarvSerializable* value) override;
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override;
    TarvResult GetWatchedIds(IList<uint32_t>* sink) override;
    TarvResult OnItemChanged(int32_t profile, uint32_t itemId, uint32_t reserved) override;
    // 0, and nothing done: the host's profiles of the module's items are
    // never reset or copied through the module.
    TarvResult ResetProfile(int32_t profile) override;
    TarvResult CopyProfile(int32_t profile, int32_t source) override;

protected:
    CModDovazCfgMgr() : IConfigurableImpl(COMPONENT_AUTODIAGNOSTIC) {}
    ~CModDovazCfgMgr() = default;

    // Callbacks of the host are admitted only while the module is started.
    virtual CHandlerGate& Gate() = 0;

private:
    static void ReadFlag(IConfigurable* delegate, uint32_t itemId, bool* flag);
    // What a write the host store took does to the module.
    void ApplyWrite(int32_t batch, uint32_t itemId, ITarvSerializable* value);

    TarvPtr<ITarvHost> host_;
    TarvPtr<IConfigSubscription> subscription_;
    TarvPtr<IConfigTransport> transport_;
    // A host thread may enumerate while Stop empties the list.
    CLock idsLock_;
    std::vector<uint32_t> answeredIds_ TARV_GUARDED_BY(idsLock_);
    bool subscribed_ = false;
    bool scIntegration_ = true;    // item 0x400B003
    bool fwControlAtBoot_ = true;  // item 0x400B005
    bool fwPresent_ = false;
    bool avPresent_ = true;
    bool memoryLimitsChanged_ = false;  // a batched write of 0x400B006-0x400B008
};

class CXAVOModDovaz final : public ITarvProcessMessage,
                            public ITarvGuest,
                            public ITarvPluginInfo,
                            public INotificationConsumer,
                            public INotificationProvider,
                            public IDiagnosticManager,
                            public ITarvServiceEvents,
                            public ITarvSystemEventHandler,
                            public ITarvTimerEvent,
                            public CModDovazCfgMgr {
public:
    // A new object (count 1, state 1), or null when it cannot be allocated.
    static CXAVOModDovaz* Create();

    // ITarvInterface, shared by every counted view.
    int32_t AddRef() override;
    int32_t Release() override;
    TarvResult QueryInterface(TarvIid iid, void** out) override;

    // ITarvGuest, ITarvPluginInfo and IConfigurable share this slot.
    void* DeletingDestructor(uint32_t flags) override;

    // ITarvGuest
    bool Initialize(ITarvHost* host) override;
    bool Uninitialize() override;
    bool Start(uint32_t reserved) override;
    bool Stop() override;
    bool Shutdown() override;
    bool GetPluginInfo(ITarvPluginInfo** out) override;
    bool QueryFlag10(uint32_t reserved) override;
    uint32_t GetLastErrorCode() override;  // also ITarvPluginInfo's
    const char16_t* GetModuleName() override;
    uint32_t GetModuleId() override;       // also ITarvPluginInfo's

    // ITarvPluginInfo
    bool QueryFlag1(uint32_t reserved) override;
    bool QueryFlag2(uint32_t reserved) override;
    bool QueryFlag4(uint32_t reserved) override;
    bool GetState(uint32_t* out) override;

    // GetId of the consumer, the provider, the configurable and the watcher.
    uint32_t GetId() override;

    // ITarvProcessMessage
    TarvResult ProcessMessage(uint32_t context, ITarvMessageBase* request,
                              ITarvMessageBase** reply) override;

    // INotificationConsumer
    TarvResult GetConsumedIds(IList<uint32_t>* sink) override;
    TarvResult Reserved5(uint32_t a, uint32_t b) override;
    TarvResult GetFieldNames(uint32_t notificationId, IList<const char16_t*>* sink) override;
    TarvResult OnNotification(INotification* notification) override;

    // INotificationProvider
    TarvResult GetProvidedIds(IList<uint32_t>* sink) override;
    TarvResult IsProvided(uint32_t id, uint32_t reserved) override;
    TarvResult Reserved6(uint32_t a) override;

    // IDiagnosticManager
    uint32_t DoDiagnostic() override;
    uint32_t CheckGroup(uint32_t groupId) override;
    uint32_t CheckItem(uint32_t itemId) override;
    uint32_t GetDiagnosticInfo(bool refresh, uint16_t* count, DiagnosticStatusEntry** out,
                               double* health) override;
    uint32_t GetItemGroupInfo(uint32_t groupId, bool refresh, uint16_t* count,
                              DiagnosticStatusEntry** out, double* health) override;
    void FreeInfo(void** array) override;
    uint32_t GetItemInfo(uint32_t itemId, bool refresh, int32_t* pair) override;

    // ITarvServiceEvents
    void OnServiceStarted() override;
    void OnServiceStopping() override;

    // ITarvSystemEventHandler
    void OnSystemEvent(uint32_t eventId) override;
    void Reserved1(uint32_t a, uint32_t b) override;

    // ITarvTimerEvent
    TarvResult OnTimer(uint32_t timerId) override;

protected:
    CHandlerGate& Gate() override { return gate_; }

private:
    CXAVOModDovaz();
    ~CXAVOModDovaz();

    bool StartSteps();
    void StopWorker();
    // Stop's first step: the system-event registration and service given back.
    void EndSystemEvents();
    // The delayed-notification timer taken out under the module lock and
    // stopped outside it: a host's Stop may wait for a running callback,
    // which takes that lock.
    void StopDelayedTimer();
    void HandleStatusItem(uint32_t index, INotification* notification, CDiagnosticManager& manager);
    TarvResult HandleCommand(INotification* notification);
    bool PostDelayedNotification();
    // GetService through the guest's own counted host reference: a negative
    // answer or no object skips the step; an object that comes with a
    // negative answer is released all the same.
    template <class T>
    TarvPtr<T> HostService(uint32_t componentId);

    TarvRefCount count_;
    volatile uint32_t state_ = kGuestCreated;
    // The module lock: the worker's record, the running flag, the delayed
    // timer and the configuration rules; taken with none of the manager's
    // locks, and held across no host call but the rules' own reads and
    // writes, which a status list applies under it.
    plat::CriticalSection moduleLock_;
    ISystemEventRegistration* registration_ = nullptr;
    TarvPtr<ISystemEventService> systemEvents_;
    TarvPtr<ITimer> delayedTimer_ TARV_GUARDED_BY(moduleLock_);
    // Stop's to signal; the worker has its own copy.
    plat::Handle stopEvent_ TARV_GUARDED_BY(moduleLock_) = nullptr;
    plat::Handle worker_ TARV_GUARDED_BY(moduleLock_) = nullptr;
    bool workerStarted_ TARV_GUARDED_BY(moduleLock_) = false;
    CMemoryDiagnostic* memory_ = nullptr;
    CHandlerGate gate_{static_cast<ITarvGuest*>(this)};
    CDiagnosticManager* manager_ = nullptr;  // the manager Start obtained
    bool running_ TARV_GUARDED_BY(moduleLock_) = false;  // between Start and Stop
};

// Module-wide values.
struct ModuleState {
    // Last handed to Initialize, not counted: the guest's binding holds it
    // until Uninitialize. The memory diagnostic and the configuration rules
    // ask it for the host's services.
    ITarvHost* host = nullptr;
    CXAVOModDovaz* guest = nullptr;  // last created by _0001_
    CDiagnosticManager* manager = nullptr;
    volatile int32_t serviceStopping = 0;
};
ModuleState& Module();

// The thread procedure of the worker: the check cycle until its stop event,
// which is its argument, then the shutdown entries.
uint32_t BIRQGP_THREADPROC_CC WorkerMain(void* stopEvent);

}  // namespace autodiag
