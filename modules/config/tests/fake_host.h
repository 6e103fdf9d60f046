// A service host for the guest object's tests: the configuration service
// with two kind-1 stores, the transport, the configurable registry and the
// update manager. Each object counts its references; the host-level calls go
// to one ordered log.
#pragma once

#include <string>
#include <vector>

#include <tarv/agent/host.h>
#include <tarv/agent/update.h>

#include "fake_config.h"

namespace ctrlcfg::testing {

using Log = std::vector<std::string>;

class FakeRegistry final : public IConfigRegistry {
public:
    explicit FakeRegistry(Log* log) : log_(log) {}
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult RegisterConfigurable(IConfigurable* c) override {
        log_->push_back("Register " + FakeStore::Hex(c->GetId()));
        if (failRegisterOf == c->GetId()) return TARV_E_FAIL;
        c->AddRef();  // a registry keeps what it routes to
        held.push_back(c);
        return 0;
    }
    TarvResult UnregisterConfigurable(IConfigurable* c) override {
        log_->push_back("Unregister " + FakeStore::Hex(c->GetId()));
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (*it == c) {
                held.erase(it);
                c->Release();
                return 0;
            }
        }
        return TARV_E_FAIL;
    }
    TarvResult AddItem(IConfigurable* c, uint32_t itemId) override {
        log_->push_back("AddItem " + FakeStore::Hex(c->GetId()) + " " + FakeStore::Hex(itemId));
        return 0;
    }

    int32_t refs = 1;
    uint32_t failRegisterOf = 0;
    std::vector<IConfigurable*> held;

private:
    Log* log_;
};

class FakeUpdateManager final : public IUpdateManager {
public:
    explicit FakeUpdateManager(Log* log) : log_(log) {}
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult Subscribe(uint32_t componentId, IUpdateable* u) override {
        log_->push_back("Subscribe " + FakeStore::Hex(componentId) + " updater " +
                        FakeStore::Hex(u->GetId()));
        accepts = u->Accepts(0x4009000u, 1) == 0 && u->Accepts(0x4009000u, 2) < 0;
        u->AddRef();
        subscribed = u;
        return 0;
    }
    TarvResult Unsubscribe(uint32_t componentId) override {
        log_->push_back("Unsubscribe " + FakeStore::Hex(componentId));
        if (subscribed != nullptr) subscribed->Release();
        subscribed = nullptr;
        return 0;
    }
    int32_t refs = 1;
    bool accepts = false;
    IUpdateable* subscribed = nullptr;

private:
    Log* log_;
};

class FakeService final : public IConfigService {
public:
    FakeService(Log* log, FakeStore* global, FakeStore* iface, FakeTransport* transport,
                FakeRegistry* registry)
        : log_(log), global_(global), iface_(iface), transport_(transport), registry_(registry) {}
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    IConfigRegistry* GetRegistry() override {
        log_->push_back("GetRegistry");
        if (noRegistry) return nullptr;
        registry_->AddRef();
        return registry_;
    }
    IConfigTransport* GetTransport() override {
        log_->push_back("GetTransport");
        if (noTransport) return nullptr;
        transport_->AddRef();
        return transport_;
    }
    ITarvInterface* GetAuxiliary() override { return nullptr; }
    ITarvInterface* OpenContainer(uint32_t componentId, uint32_t kind, ITarvFactory* f) override {
        log_->push_back("OpenContainer " + FakeStore::Hex(componentId) + " " +
                        std::to_string(kind) + (f != nullptr ? " factory" : " no factory"));
        if (componentId == 0x4f09000u && kind == kContainerDataFile && dataFile != nullptr &&
            refuseStoreOf != componentId) {
            dataFile->AddRef();
            return dataFile;
        }
        FakeStore* s = componentId == 0x4009000u ? global_ : componentId == 0x4009800u ? iface_ : nullptr;
        if (s == nullptr || kind != kContainerStore || refuseStoreOf == componentId) return nullptr;
        s->AddRef();
        return s;
    }
    int32_t refs = 1;
    bool noRegistry = false, noTransport = false;
    uint32_t refuseStoreOf = 0;
    FakeStore* dataFile = nullptr;  // the store over the data file, container 0x4f09000

private:
    Log* log_;
    FakeStore* global_;
    FakeStore* iface_;
    FakeTransport* transport_;
    FakeRegistry* registry_;
};

class FakeHost final : public ITarvHost {
public:
    FakeHost() : service(&log, &globalStore, &interfaceStore, &transport, &registry) {
        service.dataFile = &dataFileStore;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (iid == IConfigService::kIid && !refuseService) {
            log.push_back("QueryInterface IConfigService");
            service.AddRef();
            *out = static_cast<IConfigService*>(&service);
            return 0;
        }
        return TARV_E_NOINTERFACE;
    }
    enum class Manager { kGive, kFail, kNull };
    TarvResult GetService(uint32_t componentId, TarvIid iid, void** out) override {
        log.push_back("GetService " + FakeStore::Hex(componentId) +
                      (iid == IUpdateManager::kIid   ? " IUpdateManager"
                       : iid == IConfigService::kIid ? " IConfigService"
                                                     : " other"));
        if (iid == IConfigService::kIid && componentId == COMPONENT_HOST_SERVICES && !refuseService) {
            service.AddRef();
            *out = static_cast<IConfigService*>(&service);
            return 0;
        }
        if (!(iid == IUpdateManager::kIid) || componentId != COMPONENT_HOST_SERVICES) {
            return TARV_E_NOINTERFACE;
        }
        if (manager == Manager::kFail) return TARV_E_FAIL;
        if (manager == Manager::kNull) {
            *out = nullptr;
            return 0;
        }
        updates.AddRef();
        *out = static_cast<IUpdateManager*>(&updates);
        return 0;
    }

    int32_t refs = 1;
    bool refuseService = false;
    Manager manager = Manager::kGive;
    Log log;
    FakeStore globalStore;
    FakeStore interfaceStore;
    FakeStore dataFileStore;
    FakeTransport transport;
    FakeRegistry registry{&log};
    FakeUpdateManager updates{&log};
    FakeService service;
};

}  // namespace ctrlcfg::testing
