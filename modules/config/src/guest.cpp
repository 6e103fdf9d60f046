#include "guest.h"

#include <algorithm>
#include <new>

#include <tarv/framework/factory.h>

#include "config_query.h"
#include "serializable_list_int.h"

namespace ctrlcfg {

namespace {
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
    state_ = kStateInitialized;
    g_host = host;
    try {
        return InitializeSteps(host);
    } catch (...) {
        return false;  // no memory for the factory or an id list
    }
}

bool CXAVOModCtrlCfg::InitializeSteps(ITarvHost* host) {
    TarvPtr<IConfigService> service = TarvQuery<IConfigService>(host);
    if (!service) {
        return false;
    }
    ITarvFactory* factory = CTarvFactory::GetInstance();
    auto openStore = [&](uint32_t componentId) {
        TarvPtr<ITarvInterface> container(
            service->OpenContainer(componentId, kContainerStore, factory));
        return TarvQuery<IConfigStore>(container.Get());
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
    transport_ = service->GetTransport();
    if (!transport_) {
        return false;
    }
    registry_ = service->GetRegistry();
    return static_cast<bool>(registry_);
}

bool CXAVOModCtrlCfg::Uninitialize() {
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
    try {
        StartSteps();
    } catch (...) {
        // No memory for the updater: the module runs without it.
    }
    state_ = kStateStarted;
    return true;
}

void CXAVOModCtrlCfg::StartSteps() {
    if (registry_) {
        IConfigurable* order[] = {global_.Get(), interface_.Get(), constants_.Get()};
        for (IConfigurable* configurable : order) {
            if (configurable != nullptr && registry_->RegisterConfigurable(configurable) < 0) {
                break;
            }
        }
    }
    // The updater writes into the global store through the global
    // configurable: without them (a failed Initialize) there is none.
    if (!updater_ && global_ && globalStore_) {
        updater_ = CCfgFile::Create(global_.Get(), globalStore_.Get());
    }
    if (g_host != nullptr) {
        void* got = nullptr;
        const TarvResult r = g_host->GetService(COMPONENT_HOST_SERVICES, IUpdateManager::kIid, &got);
        if (r >= 0 && got != nullptr) {
            updateManager_ = static_cast<IUpdateManager*>(got);
        } else if (r < 0 && got != nullptr) {
            static_cast<IUpdateManager*>(got)->Release();
        }
    }
    if (updateManager_ && updater_) {
        updateManager_->Subscribe(COMPONENT_CONFIG_GLOBAL, updater_.Get());
    }
}

bool CXAVOModCtrlCfg::Stop() {
    if (registry_) {
        IConfigurable* order[] = {global_.Get(), interface_.Get(), constants_.Get()};
        for (IConfigurable* configurable : order) {
            if (configurable != nullptr) {
                registry_->UnregisterConfigurable(configurable);
            }
        }
    }
    if (updateManager_) {
        updateManager_->Unsubscribe(COMPONENT_CONFIG_GLOBAL);
    }
    state_ = kStateStopped;
    return true;
}

bool CXAVOModCtrlCfg::Shutdown() {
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
        Republish(globalStore_.Get(), global_ ? global_->RepublishedIds() : std::vector<uint32_t>());
    } catch (...) {
    }
    try {
        Republish(interfaceStore_.Get(),
                  interface_ ? interface_->RepublishedIds() : std::vector<uint32_t>());
    } catch (...) {
    }
}

void CXAVOModCtrlCfg::Republish(IConfigStore* store, const std::vector<uint32_t>& ids) {
    if (store == nullptr || !transport_ || ids.empty()) {
        return;
    }
    uint32_t handle = 0;
    if (transport_->BeginTransaction(kProfilePublished, &handle) < 0) {
        return;
    }
    // A begun transaction is committed on every way out.
    struct Commit {
        IConfigTransport* transport;
        uint32_t handle;
        ~Commit() { transport->CommitTransaction(handle); }
    } commit{transport_.Get(), handle};

    std::vector<uint32_t> hostIds;
    QueryFirstValue(transport_.Get(), kProfileDefault, kHostItemIds,
                    &CSerializableListInt::CreateInstance, [&](ITarvSerializable* value) {
                        TarvInterfaceInPlace<CSerializableListInt> list;
                        list.CopyFrom(value);
                        hostIds = list.Elements();
                    });
    std::sort(hostIds.begin(), hostIds.end());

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
        if (value11) {
            transport_->Write(handle, kProfile11, id, value11.Get(), nullptr);
        }
    }
}

}  // namespace ctrlcfg
