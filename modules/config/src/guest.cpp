#include "guest.h"

#include <algorithm>
#include <new>

#include <tarv/framework/factory.h>
#include <tarv/modules/trace.h>

#include "config_query.h"
#include "serializable_list_int.h"

namespace ctrlcfg {

namespace {
using namespace tarv_module;  // Trace, its levels and the forms of numbers

// Messages of this file: 1-7 Initialize, 8-13 Start, 14-16 Stop, 17
// Uninitialize, 18 Shutdown, 19-21 the start-up republication.
constexpr plat::Guid kTraceFile{
    0x1934C3D8, 0xF7AF, 0x4847, {0xB3, 0xF7, 0x85, 0x74, 0xF5, 0x50, 0x3E, 0xE9}};

ITarvHost* g_host = nullptr;

constexpr int32_t kProfileDefault = 0;
constexpr int32_t kProfilePublished = -2;
constexpr int32_t kProfile11 = 11;
}  // namespace

ITarvHost* ModuleHost() { return g_host; }

CXAVOModCtrlCfg* CXAVOModCtrlCfg::Create() { return new (std::nothrow) CXAVOModCtrlCfg(); }

int32_t CXAVOModCtrlCfg::AddRef() { return refs_.Increment(); }

int32_t CXAVOModCtrlCfg::Release() {
    const int32_t left = refs_.Decrement();
    if (left == 0) {
        DeletingDestructor(1);
    }
    return left;
}

void* CXAVOModCtrlCfg::DeletingDestructor(uint32_t flags) {
    // Every held pointer goes, the update manager too.
    this->~CXAVOModCtrlCfg();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

TarvResult CXAVOModCtrlCfg::QueryInterface(TarvIid iid, void** out) {
    void* view;
    if (iid == ITarvGuest::kIid) {
        view = static_cast<ITarvGuest*>(this);
    } else if (iid == ITarvServiceEvents::kIid) {
        view = static_cast<ITarvServiceEvents*>(this);
    } else {
        return TARV_E_NOINTERFACE;
    }
    if (out == nullptr) {
        return TARV_E_INVALIDARG;
    }
    AddRef();
    *out = view;
    return 0;
}

bool CXAVOModCtrlCfg::GetPluginInfo(ITarvPluginInfo** out) {
    if (out != nullptr) {
        *out = static_cast<ITarvPluginInfo*>(this);
    }
    return true;
}

bool CXAVOModCtrlCfg::GetState(uint32_t* out) {
    if (out != nullptr) {
        *out = state_;
    }
    return true;
}

bool CXAVOModCtrlCfg::Initialize(ITarvHost* host) {
    Trace(kTraceFile, kInformation, 1, u"Initialize");
    state_ = kStateInitialized;
    g_host = host;
    try {
        return InitializeSteps(host);
    } catch (...) {
        Trace(kTraceFile, kError, 7, u"Initialize: no memory");
        return false;  // no memory for the factory or an id list
    }
}

bool CXAVOModCtrlCfg::InitializeSteps(ITarvHost* host) {
    TarvPtr<IConfigService> service = TarvQuery<IConfigService>(host);
    if (!service) {
        Trace(kTraceFile, kError, 2, u"Initialize: the host gives no configuration service");
        return false;
    }
    ITarvFactory* factory = CTarvFactory::GetInstance();
    auto openStore = [&](uint32_t componentId) {
        TarvPtr<ITarvInterface> container(
            service->OpenContainer(componentId, kContainerStore, factory));
        TarvPtr<IConfigStore> store = TarvQuery<IConfigStore>(container.Get());
        if (!store) {
            Trace(kTraceFile, kError, 3, u"Initialize: no store of ", Hex{componentId});
        }
        return store;
    };
    globalStore_ = openStore(COMPONENT_CONFIG_GLOBAL).Detach();
    if (!globalStore_) {
        return false;
    }
    interfaceStore_ = openStore(COMPONENT_CONFIG_INTERFACE).Detach();
    if (!interfaceStore_) {
        return false;
    }
    {
        // The global configurable keeps its own reference on this transport.
        TarvPtr<IConfigTransport> fresh(service->GetTransport());
        global_ = CXAVOModCtrlCfgGlobal::Create(globalStore_.Get(), fresh.Get());
    }
    interface_ = CXAVOModCtrlCfgInterface::Create(interfaceStore_.Get());
    constants_ = CXAVOModCtrlConsts::Create(host);
    const struct {
        bool made;
        uint32_t componentId;
    } made[] = {{static_cast<bool>(global_), COMPONENT_CONFIG_GLOBAL},
                {static_cast<bool>(interface_), COMPONENT_CONFIG_INTERFACE},
                {static_cast<bool>(constants_), COMPONENT_CONFIG_CONSTANTS}};
    for (const auto& m : made) {
        if (!m.made) {
            Trace(kTraceFile, kError, 6, u"Initialize: no memory for the configurable of ",
                  Hex{m.componentId});
        }
    }
    transport_ = service->GetTransport();
    if (!transport_) {
        Trace(kTraceFile, kError, 4, u"Initialize: no transport");
        return false;
    }
    registry_ = service->GetRegistry();
    if (!registry_) {
        Trace(kTraceFile, kError, 5, u"Initialize: no configurable registry");
        return false;
    }
    return true;
}

bool CXAVOModCtrlCfg::Uninitialize() {
    Trace(kTraceFile, kInformation, 17, u"Uninitialize");
    interfaceStore_.Reset();
    globalStore_.Reset();
    interface_.Reset();
    global_.Reset();
    constants_.Reset();
    updateManager_.Reset();
    registry_.Reset();
    transport_.Reset();
    state_ = kStateUninitialized;
    return true;
}

bool CXAVOModCtrlCfg::Start(uint32_t) {
    Trace(kTraceFile, kInformation, 8, u"Start");
    try {
        StartSteps();
    } catch (...) {
        // No memory for the updater: the module runs without it.
        Trace(kTraceFile, kError, 13, u"Start: no memory for the data-file updater");
    }
    state_ = kStateStarted;
    return true;
}

void CXAVOModCtrlCfg::StartSteps() {
    if (registry_) {
        IConfigurable* order[] = {global_.Get(), interface_.Get(), constants_.Get()};
        for (IConfigurable* configurable : order) {
            if (configurable == nullptr) {
                continue;
            }
            const TarvResult r = registry_->RegisterConfigurable(configurable);
            if (r < 0) {
                Trace(kTraceFile, kError, 9, u"Start: registering ", Hex{configurable->GetId()},
                      u" answered ", Result(r), u"; the rest stay out");
                break;
            }
        }
    } else {
        Trace(kTraceFile, kError, 10, u"Start: no registry, no configurable registered");
    }
    // The updater writes into the global store through the global
    // configurable: without them (a failed Initialize) there is none.
    if (!updater_ && global_ && globalStore_) {
        updater_ = CCfgFile::Create(g_host, global_.Get(), globalStore_.Get());
    }
    if (g_host != nullptr) {
        void* got = nullptr;
        const TarvResult r = g_host->GetService(COMPONENT_HOST_SERVICES, IUpdateManager::kIid, &got);
        if (r >= 0 && got != nullptr) {
            updateManager_ = static_cast<IUpdateManager*>(got);
        } else {
            if (got != nullptr) {
                static_cast<IUpdateManager*>(got)->Release();
            }
            // A success without an object counts as no such interface.
            Trace(kTraceFile, kError, 11, u"Start: no update manager: ",
                  Result(r < 0 ? r : TARV_E_NOINTERFACE));
        }
    }
    if (updateManager_ && updater_) {
        const TarvResult r = updateManager_->Subscribe(COMPONENT_CONFIG_GLOBAL, updater_.Get());
        if (r < 0) {
            Trace(kTraceFile, kError, 12, u"Start: subscribing the data-file updater answered ",
                  Result(r));
        }
    }
}

bool CXAVOModCtrlCfg::Stop() {
    Trace(kTraceFile, kInformation, 14, u"Stop");
    if (registry_) {
        IConfigurable* order[] = {global_.Get(), interface_.Get(), constants_.Get()};
        for (IConfigurable* configurable : order) {
            if (configurable == nullptr) {
                continue;
            }
            const TarvResult r = registry_->UnregisterConfigurable(configurable);
            if (r < 0) {
                Trace(kTraceFile, kError, 15, u"Stop: unregistering ", Hex{configurable->GetId()},
                      u" answered ", Result(r));
            }
        }
    }
    if (updateManager_) {
        const TarvResult r = updateManager_->Unsubscribe(COMPONENT_CONFIG_GLOBAL);
        if (r < 0) {
            Trace(kTraceFile, kError, 16, u"Stop: unsubscribing the data-file updater answered ",
                  Result(r));
        }
    }
    state_ = kStateStopped;
    return true;
}

bool CXAVOModCtrlCfg::Shutdown() {
    Trace(kTraceFile, kInformation, 18, u"Shutdown in state ", Dec{state_});
    bool ok = true;
    if (state_ == kStateStarted) {
        ok = Stop() && ok;
    }
    if (state_ == kStateStopped) {
        ok = Uninitialize() && ok;
    }
    return ok;
}

void CXAVOModCtrlCfg::OnServiceStarted() {
    try {
        Republish(COMPONENT_CONFIG_GLOBAL, globalStore_.Get(),
                  global_ ? global_->RepublishedIds() : std::vector<uint32_t>());
    } catch (...) {
        Trace(kTraceFile, kError, 21, u"republication: no memory for ",
              Hex{COMPONENT_CONFIG_GLOBAL});
    }
    try {
        Republish(COMPONENT_CONFIG_INTERFACE, interfaceStore_.Get(),
                  interface_ ? interface_->RepublishedIds() : std::vector<uint32_t>());
    } catch (...) {
        Trace(kTraceFile, kError, 21, u"republication: no memory for ",
              Hex{COMPONENT_CONFIG_INTERFACE});
    }
}

void CXAVOModCtrlCfg::Republish(uint32_t componentId, IConfigStore* store,
                                const std::vector<uint32_t>& ids) {
    if (store == nullptr || !transport_ || ids.empty()) {
        return;
    }
    uint32_t handle = 0;
    const TarvResult begun = transport_->BeginTransaction(kProfilePublished, &handle);
    if (begun < 0) {
        Trace(kTraceFile, kDetail, 20, u"republication of ", Hex{componentId},
              u" skipped: the transaction answered ", Result(begun));
        return;
    }
    const CommittedTransaction transaction(transport_.Get(), handle);  // committed on every way out

    const std::vector<uint32_t> hostIds = QueryHostItemIds(transport_.Get());

    int64_t published = 0;
    for (uint32_t id : ids) {
        if (std::binary_search(hostIds.begin(), hostIds.end(), id)) {
            continue;
        }
        TarvPtr<ITarvSerializable> value0;
        if (store->ReadValue(kProfileDefault, id, value0.Out()) < 0 || !value0) {
            continue;
        }
        TarvPtr<ITarvSerializable> value11;
        store->ReadValue(kProfile11, id, value11.Out());
        transport_->Write(handle, kProfilePublished, id, value0.Get(), nullptr);
        ++published;
        if (value11) {
            transport_->Write(handle, kProfile11, id, value11.Get(), nullptr);
        }
    }
    Trace(kTraceFile, kInformation, 19, u"republished ", Dec{published}, u" of ",
          Dec{static_cast<int64_t>(ids.size())}, u" ids of ", Hex{componentId});
}

}  // namespace ctrlcfg
