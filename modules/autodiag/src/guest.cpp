#include "guest.h"

#include "items.h"
#include "sink.h"

#include <new>

#include <tarv/agent/birqgp.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/lock.h>
#include <tarv/framework/values.h>
#include <tarv/modules/trace.h>

namespace autodiag {

namespace {

using namespace tarv_module;  // Trace, its levels and the forms of numbers

// Messages of this file: 1-5, 25 the configuration binding; 6-8 its
// subscription; 9 a write the host's configurable refused; 10-14 Start;
// 15-18 Stop; 19, 20, 26 Uninitialize and Shutdown; 21-24 the worker and
// the service events.
constexpr plat::Guid kTraceFile{
    0x3DA500B4, 0x24B8, 0x4780, {0x9D, 0xF3, 0x06, 0x95, 0xDC, 0x87, 0x4A, 0xF1}};

constexpr uint32_t kComponent = COMPONENT_AUTODIAGNOSTIC;
constexpr uint32_t kSystemEventDelayedStart = 7;
constexpr uint32_t kGateWaitMs = 60000;

// The items the module's configurable answers between Start and Stop.
constexpr uint32_t kAnsweredItems[] = {kCfgDelayedSent,       kCfgSecurityCenter,      kCfgServiceStopping,
                                       kCfgFirewallAtBoot,    kCfgMemoryLimitActive,   kCfgMemoryLimitInterval,
                                       kCfgMemoryLimitSize};

uint32_t Load(const volatile uint32_t* v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
void Store(volatile uint32_t* v, uint32_t value) { __atomic_store_n(v, value, __ATOMIC_SEQ_CST); }

}  // namespace

ModuleState& Module() {
    static ModuleState state;
    return state;
}

// ---- configuration binding ------------------------------------------------

bool CModDovazCfgMgr::Bind(ITarvHost* host) {
    if (host == nullptr) {
        Trace(kTraceFile, kError, 2, u"binding: no host");
        return false;
    }
    if (host != host_.Get()) {
        host->AddRef();
        host_ = host;
    }
    bool ok = true;
    subscription_ = TarvQuery<IConfigSubscription>(host).Detach();
    if (!subscription_) {
        Trace(kTraceFile, kError, 3, u"binding: the host gives no configuration subscription");
        ok = false;
    }
    transport_ = TarvQuery<IConfigTransport>(host).Detach();
    if (!transport_) {
        Trace(kTraceFile, kError, 4, u"binding: the host gives no configuration transport");
        ok = false;
    }
    if (TarvPtr<IConfigService> service = TarvQuery<IConfigService>(host)) {
        if (ITarvInterface* container =
                service->OpenContainer(kComponent, 0, CTarvFactory::Existing())) {
            if (TarvPtr<IConfigurable> delegate = TarvQuery<IConfigurable>(container)) {
                SetDelegate(delegate.Get());
            }
            container->Release();
        }
    }
    IConfigurable* delegate = GetDelegate();
    if (delegate == nullptr) {
        Trace(kTraceFile, kError, 5, u"binding: no configurable of ", Hex{kComponent});
        return false;
    }
    if (!ok) {
        return false;
    }
    // The module's own flags from the host store; 0x400B002 gets its
    // default there when it has none.
    TarvLocalValue<bool> delayedSent;
    if (delegate->GetValue(0, kCfgDelayedSent, &delayedSent) < 0) {
        if (auto* initial = new (std::nothrow) CSimpleSerializable<bool>(false)) {
            delegate->SetValue(0, 0, kCfgDelayedSent, initial);
            initial->Release();
        }
    }
    ReadFlag(delegate, kCfgSecurityCenter, &scIntegration_);
    ReadFlag(delegate, kCfgFirewallAtBoot, &fwControlAtBoot_);
    Trace(kTraceFile, kDetail, 25, u"flags: Security Center integration ",
          SecurityCenterIntegration(), u", firewall control at boot ", FirewallControlAtBoot());
    return true;
}

void CModDovazCfgMgr::ReadFlag(IConfigurable* delegate, uint32_t itemId, bool* flag) {
    // A holder of its own, starting at the flag's value: an item stored with
    // another type copies nothing into it and leaves the flag as it was.
    TarvLocalValue<bool> value{__atomic_load_n(flag, __ATOMIC_SEQ_CST)};
    if (delegate->GetValue(0, itemId, &value) >= 0) {
        __atomic_store_n(flag, value.Value(), __ATOMIC_SEQ_CST);
    }
}

bool CModDovazCfgMgr::Subscribe() {
    if (!subscription_) {
        Trace(kTraceFile, kError, 6, u"subscription: none held");
        return false;
    }
    {
        CLockGuard guard(idsLock_);
        answeredIds_.assign(std::begin(kAnsweredItems), std::end(kAnsweredItems));
    }
    const TarvResult configurable = subscription_->RegisterConfigurable(kComponent, this);
    subscribed_ = true;
    if (configurable != 0) {
        Trace(kTraceFile, kError, 7, u"subscription: registering the configurable answered ",
              Result(configurable));
    }
    const TarvResult concerned = subscription_->RegisterConcerned(kComponent, this);
    if (concerned != 0) {
        Trace(kTraceFile, kError, 8, u"subscription: registering the watcher answered ",
              Result(concerned));
        return false;
    }
    return configurable == 0;
}

void CModDovazCfgMgr::Unsubscribe() {
    if (!subscription_) {
        Trace(kTraceFile, kError, 17, u"unsubscription skipped: no subscription held");
    } else if (subscribed_) {
        const TarvResult concerned = subscription_->UnregisterConcerned(kComponent);
        const TarvResult configurable = subscription_->UnregisterConfigurable(kComponent);
        if (concerned < 0 || configurable < 0) {
            Trace(kTraceFile, kError, 16, u"unsubscription: the watcher answered ",
                  Result(concerned), u", the configurable ", Result(configurable));
        }
    }
    subscribed_ = false;
    CLockGuard guard(idsLock_);
    answeredIds_.clear();
}

void CModDovazCfgMgr::ReleaseBinding() {
    subscription_.Reset();
    transport_.Reset();
    SetDelegate(nullptr);
}

TarvResult CModDovazCfgMgr::EnumerateIds(IList<uint32_t>* sink) {
    CGatePass pass(Gate());
    if (!pass || sink == nullptr) {
        return TARV_E_FAIL;
    }
    try {
        // Copied under the lock, handed to the host's list outside it.
        std::vector<uint32_t> ids;
        {
            CLockGuard guard(idsLock_);
            ids = answeredIds_;
        }
        for (uint32_t id : ids) {
            sink->PushBack(&id);
        }
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
    return 0;
}

// ---- creation and destruction ---------------------------------------------

CXAVOModDovaz::CXAVOModDovaz() { plat::InitializeCriticalSection(&moduleLock_); }

CXAVOModDovaz::~CXAVOModDovaz() {
    // A host that drops the last reference without Stop must not leave a
    // worker running over a freed object.
    StopWorker();
    if (delayedTimer_) {
        delayedTimer_->Stop(this);
        delayedTimer_.Reset();
    }
    EndSystemEvents();
    // Nor a manager that reads this object's configuration, nor what the
    // object's Start took.
    if (CDiagnosticManager* manager = CDiagnosticManager::Acquire()) {
        const bool mine = &manager->Owner() == static_cast<CModDovazCfgMgr*>(this);
        manager->Release();
        if (mine) {
            CDiagnosticManager::Destroy();
            CConfigRuleTable::Destroy();
        }
    }
    if (memory_ != nullptr) {
        memory_->Release();
    }
    plat::DeleteCriticalSection(&moduleLock_);
    if (Module().guest == this) {
        Module().guest = nullptr;
    }
}

CXAVOModDovaz* CXAVOModDovaz::Create() {
    try {
        CXAVOModDovaz* guest = new CXAVOModDovaz;
        Module().guest = guest;
        return guest;
    } catch (...) {
        return nullptr;
    }
}

void* CXAVOModDovaz::DeletingDestructor(uint32_t flags) {
    this->~CXAVOModDovaz();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

int32_t CXAVOModDovaz::AddRef() { return count_.Increment(); }

int32_t CXAVOModDovaz::Release() {
    const int32_t left = count_.Decrement();
    if (left == 0) {
        DeletingDestructor(1);
    }
    return left;
}

TarvResult CXAVOModDovaz::QueryInterface(TarvIid iid, void** out) {
    void* view = nullptr;
    if (iid == ITarvProcessMessage::kIid) {
        view = static_cast<ITarvProcessMessage*>(this);
    } else if (iid == ITarvGuest::kIid) {
        view = static_cast<ITarvGuest*>(this);
    } else if (iid == INotificationConsumer::kIid) {
        view = static_cast<INotificationConsumer*>(this);
    } else if (iid == INotificationProvider::kIid) {
        view = static_cast<INotificationProvider*>(this);
    } else if (iid == IDiagnosticManager::kIid) {
        view = static_cast<IDiagnosticManager*>(this);
    } else if (iid == ITarvServiceEvents::kIid) {
        view = static_cast<ITarvServiceEvents*>(this);
    } else if (iid == ITarvTimerEvent::kIid) {
        view = static_cast<ITarvTimerEvent*>(this);
    } else if (iid == IConfigurable::kIid) {
        view = static_cast<IConfigurable*>(this);
    } else if (iid == IItemConfigConcerned::kIid) {
        view = static_cast<IItemConfigConcerned*>(this);
    } else {
        return TARV_E_NOINTERFACE;
    }
    return TarvQueryAnswer(this, true, view, out, static_cast<ITarvGuest*>(this));
}

// ---- host services --------------------------------------------------------

template <class T>
TarvPtr<T> CXAVOModDovaz::HostService(uint32_t componentId) {
    TarvResult result = 0;
    TarvPtr<T> service(
        static_cast<T*>(GetHostService(Host(), componentId, T::kIid, false, &result)));
    if (!service && Host() != nullptr) {
        Trace(kTraceFile, kError, 12, u"service of ", Hex{componentId}, u" not given: ",
              Result(result));
    }
    return service;
}

// ---- life cycle -----------------------------------------------------------

bool CXAVOModDovaz::Initialize(ITarvHost* host) {
    Trace(kTraceFile, kInformation, 1, u"Initialize");
    try {
        Store(&state_, kGuestInitialized);
        Module().host = host;
        Bind(host);  // a partial binding is traced by the binding itself
    } catch (...) {
    }
    return true;
}

bool CXAVOModDovaz::Start(uint32_t) {
    Trace(kTraceFile, kInformation, 10, u"Start");
    gate_.Open();
    Store(&state_, kGuestStarted);
    {
        CLockGuard guard(&moduleLock_);
        running_ = true;
    }
    bool ok = false;
    try {
        ok = StartSteps();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        Trace(kTraceFile, kError, 11, u"Start answers false: no subscription or no catalog");
        // The answer stays false and the state 3, but the host keeps no
        // registration into an object it may release without a Stop, and no
        // manager outlives the failed start.
        try {
            Unsubscribe();
        } catch (...) {
        }
        if (manager_ != nullptr) {
            CDiagnosticManager::Destroy(manager_);  // its own, or the one it shared
        }
        manager_ = nullptr;
        Module().manager = nullptr;
    }
    return ok;
}

bool CXAVOModDovaz::StartSteps() {
    if (!Subscribe()) {
        return false;
    }
    // The manager is published only with its catalog loaded: nobody reads
    // a catalog while it is filled. A guest started beside another shares
    // the manager that one made.
    if (CDiagnosticManager* shared = CDiagnosticManager::Acquire()) {
        shared->Release();
        manager_ = shared;
    } else {
        manager_ = CDiagnosticManager::Create(this);
        if (manager_ == nullptr || !manager_->LoadCatalog(Host()) || !manager_->Publish()) {
            return false;
        }
    }
    Module().manager = manager_;
    CConfigRuleTable::GetInstance();
    if (auto notifications = HostService<INotificationService>(COMPONENT_HOST_SERVICES)) {
        notifications->RegisterConsumer(static_cast<INotificationConsumer*>(this));
    }
    if (auto notifications = HostService<INotificationService>(COMPONENT_HOST_SERVICES)) {
        notifications->RegisterProvider(static_cast<INotificationProvider*>(this));
    }
    systemEvents_ = HostService<ISystemEventService>(COMPONENT_SYSTEM_EVENTS).Detach();
    if (systemEvents_) {
        registration_ = systemEvents_->CreateRegistration();
        if (registration_ == nullptr) {
            Trace(kTraceFile, kError, 13, u"Start: no system-event registration");
        } else if (!registration_->Register(kSystemEventDelayedStart,
                                            static_cast<ITarvSystemEventHandler*>(this))) {
            Trace(kTraceFile, kError, 14, u"Start: system event 7 not registered");
        }
    }
    if (memory_ == nullptr) {
        memory_ = CMemoryDiagnostic::GetInstance();
    }
    return true;
}

void CXAVOModDovaz::EndSystemEvents() {
    if (registration_ != nullptr) {
        registration_->Unregister(kSystemEventDelayedStart,
                                  static_cast<ITarvSystemEventHandler*>(this));
        if (systemEvents_) {
            systemEvents_->ReleaseRegistration(registration_);
        }
        registration_ = nullptr;
    }
    systemEvents_.Reset();
}

void CXAVOModDovaz::StopWorker() {
    plat::Handle stopEvent = nullptr;
    plat::Handle worker = nullptr;
    {
        CLockGuard guard(&moduleLock_);
        if (!workerStarted_) {
            return;
        }
        stopEvent = stopEvent_;
        worker = worker_;
        stopEvent_ = nullptr;
        worker_ = nullptr;
        workerStarted_ = false;
    }
    // Waited for outside the module lock: the worker may take it.
    plat::SetEvent(stopEvent);
    HVRS_WaitForSingleObject_TC(worker, plat::kInfinite, 0, 0, 0);
    plat::CloseHandle(stopEvent);
    plat::CloseHandle(worker);
    Trace(kTraceFile, kInformation, 24, u"worker ended");
}

bool CXAVOModDovaz::Stop() {
    Trace(kTraceFile, kInformation, 15, u"Stop");
    try {
        {
            // No worker may be started from here on.
            CLockGuard guard(&moduleLock_);
            running_ = false;
        }
        EndSystemEvents();
        Unsubscribe();
        StopWorker();
        // The delayed-notification timer must not fire into a stopped
        // module; no system event arms a new one once running_ is false.
        StopDelayedTimer();
        if (auto notifications = HostService<INotificationService>(COMPONENT_HOST_SERVICES)) {
            notifications->UnregisterProvider(static_cast<INotificationProvider*>(this));
        }
        if (auto notifications = HostService<INotificationService>(COMPONENT_HOST_SERVICES)) {
            notifications->UnregisterConsumer(static_cast<INotificationConsumer*>(this));
        }
        const bool drained = gate_.Close(kGateWaitMs);
        if (!drained) {
            Trace(kTraceFile, kError, 18,
                  u"Stop: handlers still inside after the wait; the manager ends when they leave");
        }
        // A handler still inside holds its own reference to the manager.
        CDiagnosticManager::Destroy();
        manager_ = nullptr;
        Module().manager = nullptr;
        Store(&state_, kGuestInitialized);
        if (memory_ != nullptr) {
            memory_->Release();
            memory_ = nullptr;
        }
        // Taken under the module lock, which a status list applies the
        // rules under; ended outside it (its end gives back a host
        // transport).
        CConfigRuleTable* rules = nullptr;
        {
            CLockGuard guard(&moduleLock_);
            rules = CConfigRuleTable::Take();
        }
        CConfigRuleTable::Delete(rules);
    } catch (...) {
    }
    return true;
}

void CXAVOModDovaz::StopDelayedTimer() {
    TarvPtr<ITimer> timer;
    {
        CLockGuard guard(&moduleLock_);
        timer = std::move(delayedTimer_);
    }
    if (timer) {
        timer->Stop(static_cast<ITarvTimerEvent*>(this));
    }
}

bool CXAVOModDovaz::Uninitialize() {
    Trace(kTraceFile, kInformation, 19, u"Uninitialize");
    // A handler that outlived Stop's wait still uses the binding: it goes
    // with the object, which that handler's pass keeps until it leaves.
    if (gate_.Inside() == 0) {
        ReleaseBinding();
    } else {
        Trace(kTraceFile, kError, 26,
              u"Uninitialize: handlers still inside; the binding ends with the object");
    }
    Store(&state_, kGuestCreated);
    return true;
}

bool CXAVOModDovaz::Shutdown() {
    Trace(kTraceFile, kInformation, 20, u"Shutdown");
    Store(&state_, kGuestInitialized);
    return true;
}

// ---- plug-in information --------------------------------------------------

bool CXAVOModDovaz::GetPluginInfo(ITarvPluginInfo** out) {
    if (out != nullptr) {
        *out = static_cast<ITarvPluginInfo*>(this);
    }
    return true;
}
bool CXAVOModDovaz::QueryFlag10(uint32_t) { return true; }
uint32_t CXAVOModDovaz::GetLastErrorCode() { return plat::GetLastError(); }
const char16_t* CXAVOModDovaz::GetModuleName() { return nullptr; }
uint32_t CXAVOModDovaz::GetModuleId() { return kComponent; }
bool CXAVOModDovaz::QueryFlag1(uint32_t) { return true; }
bool CXAVOModDovaz::QueryFlag2(uint32_t) { return true; }
bool CXAVOModDovaz::QueryFlag4(uint32_t) { return true; }
bool CXAVOModDovaz::GetState(uint32_t* out) {
    if (out != nullptr) {
        *out = Load(&state_);
    }
    return true;
}
uint32_t CXAVOModDovaz::GetId() { return kComponent; }

// ---- notification sinks ------------------------------------------------------

TarvResult CXAVOModDovaz::GetConsumedIds(IList<uint32_t>* sink) {
    static const uint32_t kConsumed[] = {NOTIFY_ITEM_STATUS, NOTIFY_DIAGNOSTIC_COMMAND};
    return Append(sink, kConsumed);
}

TarvResult CXAVOModDovaz::Reserved5(uint32_t, uint32_t) { return 0; }

TarvResult CXAVOModDovaz::GetFieldNames(uint32_t notificationId, IList<const char16_t*>* sink) {
    static const char16_t* const kStatusFields[] = {
        u"ItemList[].ItemId", u"ItemList[].ErrorId", u"ItemList[].ExtendedInfo"};
    static const char16_t* const kCommandFields[] = {u"command"};
    if (notificationId == NOTIFY_ITEM_STATUS) {
        return Append(sink, kStatusFields);
    }
    if (notificationId == NOTIFY_DIAGNOSTIC_COMMAND) {
        return Append(sink, kCommandFields);
    }
    return sink == nullptr ? TARV_E_INVALIDARG : TARV_E_FAIL;
}

TarvResult CXAVOModDovaz::GetProvidedIds(IList<uint32_t>* sink) {
    static const uint32_t kProvided[] = {NOTIFY_DIAGNOSTIC_REPORT, NOTIFY_PROVIDED_UNSENT};
    return Append(sink, kProvided);
}

TarvResult CXAVOModDovaz::IsProvided(uint32_t id, uint32_t) {
    return id == NOTIFY_DIAGNOSTIC_REPORT ? 0 : TARV_E_FAIL;
}

TarvResult CXAVOModDovaz::Reserved6(uint32_t) { return 0; }

// ---- service events, system events, timer ---------------------------------

void CXAVOModDovaz::OnServiceStarted() {
    try {
        CLockGuard guard(&moduleLock_);
        // One worker per run, and none outside Start..Stop: a second worker
        // would be orphaned, one after Stop would outlive the module.
        if (!running_ || workerStarted_) {
            return;
        }
        const plat::Handle stop = plat::CreateEventW(false, false);
        if (stop == nullptr) {
            Trace(kTraceFile, kError, 22, u"worker not started: no stop event, error ",
                  Hex{plat::GetLastError()});
            return;
        }
        // The worker waits on the event it is started with: Stop clears the
        // field, and closes the event only after the worker ended.
        HVRS_HANDLE thread = nullptr;
        if (HVRS_ThreadCreate_TC(&thread, WorkerMain, stop, 0, 0, 0) != 0) {
            stopEvent_ = stop;
            worker_ = thread;
            workerStarted_ = true;
            Trace(kTraceFile, kInformation, 21, u"worker started");
        } else {
            Trace(kTraceFile, kError, 22, u"worker not started: no thread");
            plat::CloseHandle(stop);
        }
    } catch (...) {
    }
}

void CXAVOModDovaz::OnServiceStopping() {
    Trace(kTraceFile, kInformation, 23, u"service stopping");
    __atomic_store_n(&Module().serviceStopping, 1, __ATOMIC_SEQ_CST);
}

void CXAVOModDovaz::Reserved1(uint32_t, uint32_t) {}

}  // namespace autodiag
