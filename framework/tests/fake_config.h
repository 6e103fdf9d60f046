// A small in-test configuration transport and host: scripted query answers,
// results laid out as the host lays them out, and live counts to prove that
// every reference handed over comes back.
#pragma once

#include <memory>
#include <vector>

#include <tarv/framework/configurable.h>

namespace fake {

inline int g_liveResults = 0;

struct Result final : IConfigResult {
    int32_t refs = 1;
    Result(ITarvSerializable* v, TarvResult s) {
        value = v;
        status = s;
        ++g_liveResults;
    }
    ~Result() {
        if (value != nullptr) {
            value->Release();
        }
        --g_liveResults;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override {
        const int32_t left = --refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
};

// One scripted answer: a stored value (copied into an object the caller's
// creator makes, unless `asIs` hands this object over unchanged) and a status.
struct Answer {
    ITarvSerializable* stored;  // borrowed
    TarvResult status;
    bool asIs = false;
};

struct Transport final : IConfigTransport {
    int32_t refs = 1;
    TarvResult queryResult = 0;
    std::vector<Answer> answers;
    // Results made before the query, so a test can measure only the caller.
    std::vector<IConfigResult*> prebuilt;
    int queries = 0;
    int32_t lastProfile = 0x7777;
    uint32_t lastItem = 0;

    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (!(iid == IConfigTransport::kIid)) {
            return TARV_E_NOINTERFACE;
        }
        AddRef();
        *out = this;
        return 0;
    }
    TarvResult BeginTransaction(int32_t, uint32_t* handle) override {
        *handle = 1;
        return 0;
    }
    TarvResult CommitTransaction(uint32_t) override { return 0; }
    TarvResult Write(uint32_t, int32_t, uint32_t, ITarvSerializable*, ConfigResultList*) override {
        return 0;
    }
    TarvResult Query(int32_t profile, uint32_t itemId, TarvCreator creator,
                     ConfigResultList* results) override {
        ++queries;
        lastProfile = profile;
        lastItem = itemId;
        for (IConfigResult* r : prebuilt) {
            results->PushBack(&r);
        }
        prebuilt.clear();
        for (const Answer& a : answers) {
            ITarvSerializable* v = nullptr;
            if (a.stored != nullptr) {
                if (a.asIs) {
                    a.stored->AddRef();
                    v = a.stored;
                } else {
                    v = creator();
                    v->CopyFrom(a.stored);
                }
            }
            IConfigResult* r = new Result(v, a.status);
            results->PushBack(&r);
        }
        return queryResult;
    }
};

struct Registry final : IConfigRegistry {
    int32_t refs = 1;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    TarvResult RegisterConfigurable(IConfigurable*) override { return 0; }
    TarvResult UnregisterConfigurable(IConfigurable*) override { return 0; }
    TarvResult AddItem(IConfigurable*, uint32_t) override { return 0; }
};

struct Plain final : ITarvInterface {
    int32_t refs = 1;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
};

struct Service final : IConfigService {
    int32_t refs = 1;
    Transport transport;
    Registry registry;
    Plain auxiliary;
    Plain container;
    uint32_t openedComponent = 0;
    uint32_t openedKind = 0xFFFF;
    ITarvFactory* openedFactory = nullptr;

    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    IConfigRegistry* GetRegistry() override {
        registry.AddRef();
        return &registry;
    }
    IConfigTransport* GetTransport() override {
        transport.AddRef();
        return &transport;
    }
    ITarvInterface* GetAuxiliary() override {
        auxiliary.AddRef();
        return &auxiliary;
    }
    ITarvInterface* OpenContainer(uint32_t componentId, uint32_t kind,
                                  ITarvFactory* factory) override {
        openedComponent = componentId;
        openedKind = kind;
        openedFactory = factory;
        container.AddRef();
        return &container;
    }
};

// The host object: answers IConfigService when it has one.
struct Host final : ITarvInterface {
    int32_t refs = 1;
    Service* service = nullptr;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (!(iid == IConfigService::kIid) || service == nullptr) {
            return TARV_E_NOINTERFACE;
        }
        service->AddRef();
        *out = static_cast<IConfigService*>(service);
        return 0;
    }
};

}  // namespace fake
