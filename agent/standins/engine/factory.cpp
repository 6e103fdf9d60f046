// The stand-in plug-in factory, its links and its update support.
#include <algorithm>
#include <memory>
#include <new>

#include <tarv/framework/archive.h>

#include "core.h"

namespace vebstand {

namespace {

constexpr uint32_t kVersion = 0x00050101;

class Support final : public CTarvPluginSupport, public Tracked {
public:
    Support() : Tracked("CTarvPluginSupport") {}

    TarvResult SetUpdateFileSubscription(uint32_t objectId, uint32_t fileId,
                                         const char16_t* fileName, int64_t reserved,
                                         uint32_t kind, int32_t mode) override {
        if (auto code = Enter("SetUpdateFileSubscription",
                              Hex(objectId) + " " + Hex(fileId) + " " + Narrow(fileName) + " " +
                                  std::to_string(reserved) + " " + std::to_string(kind) + " " +
                                  std::to_string(mode))) {
            return *code;
        }
        return 0;
    }
    TarvResult SetUpdates(uint32_t objectId, ITarvObjectLink* link) override;
    void Release() override {
        Enter("CTarvPluginSupport::Release");
        Down();
    }
};

class Link final : public ITarvObjectLink {
public:
    Link(uint32_t id, TarvTechnologyCreator c) : objectId(id), creator(c) {}
    ~Link() {
        for (auto& d : defaults) std::get<1>(d)->Release();
        for (auto& s : subscriptions) s.second->Release();
    }

    TarvResult Register(TarvObjectRegistration r) override {
        std::string words = Hex(r.objectId) + " " + std::to_string(r.kind);
        for (uint32_t w : r.reserved) words += " " + std::to_string(w);
        if (auto code = Enter("Register", Hex(objectId) + " {" + words + "}")) return *code;
        registered = true;
        return 0;
    }

    TarvResult SetDefault(uint32_t itemId, ITarvSerializable* value, uint32_t flags) override {
        std::string detail = "link=" + Hex(objectId) + " item=" + Hex(itemId);
        if (value != nullptr) {
            CTarvArchive archive;
            value->Serialize(&archive);
            detail += " type=\"" + Narrow(value->GetTypeName()) + "\" bytes=" +
                      HexBytes(archive.Data(), archive.GetLength());
        }
        detail += " flags=" + std::to_string(flags);
        if (auto code = Enter("SetDefault", detail)) return *code;
        if (value == nullptr) return TARV_E_INVALIDARG;
        value->AddRef();
        defaults.emplace_back(itemId, value, flags);
        return 0;
    }

    TarvResult SubscribeItem(uint32_t itemId, IConfigItemConcernedCallback* callback) override {
        const std::string who = callback ? "callback#" + std::to_string(CallbackNumber(callback))
                                         : "null";
        if (auto code = Enter("SubscribeItem", "link=" + Hex(objectId) + " item=" + Hex(itemId) +
                                                   " " + who)) {
            return *code;
        }
        if (callback == nullptr) return TARV_E_INVALIDARG;
        callback->AddRef();
        subscriptions.emplace_back(itemId, callback);
        return 0;
    }

    uint32_t objectId;
    TarvTechnologyCreator creator;
    bool registered = false;
    std::vector<std::tuple<uint32_t, ITarvSerializable*, uint32_t>> defaults;
    std::vector<std::pair<uint32_t, IConfigItemConcernedCallback*>> subscriptions;
};

TarvResult Support::SetUpdates(uint32_t objectId, ITarvObjectLink* link) {
    const uint32_t linked = link ? static_cast<Link*>(link)->objectId : 0;
    if (auto code = Enter("SetUpdates", Hex(objectId) + " link=" + Hex(linked))) return *code;
    return link ? 0 : TARV_E_INVALIDARG;
}

}  // namespace

// The engine's half of the factory, behind the table the plug-in calls.
struct FactoryState : Tracked {
    FactoryState() : Tracked("TarvPluginFactory") {}
    std::vector<std::unique_ptr<Link>> links;
    std::vector<uint32_t> order;  // registered ids
    Support* support = nullptr;
    int32_t supportRefs = 0;      // references the factory holds on it
};

class StandinFactory final : public TarvPluginFactory {
public:
    StandinFactory() {
        engineState[0] = reinterpret_cast<uintptr_t>(new FactoryState);
        for (int i = 1; i < 6; ++i) engineState[i] = 0;
        std::lock_guard<std::mutex> guard(C().lock);
        C().factories.push_back(this);
    }
    ~StandinFactory() {
        {
            std::lock_guard<std::mutex> guard(C().lock);
            auto& f = C().factories;
            f.erase(std::remove(f.begin(), f.end(), this), f.end());
        }
        FactoryState* s = State();
        Support* support = s->support;
        const int32_t refs = s->supportRefs;
        // Links first: their values and callbacks belong to the plug-in.
        s->links.clear();
        delete s;
        engineState[0] = 0;
        for (int32_t i = 0; i < refs && support != nullptr; ++i) {
            if (support->Down() == 0) {
                // Gone before the factory gave back all it held: a caller released it too often.
                if (i + 1 < refs) Fault("Release below zero of CTarvPluginSupport");
                break;
            }
        }
    }

    FactoryState* State() const { return reinterpret_cast<FactoryState*>(engineState[0]); }

    TarvResult CreateObject(uint32_t objectId, IPluginManager* pluginManager,
                            IManagerBase* manager, ITarvInterface** out) override {
        if (auto code = Enter("CreateObject", Hex(objectId))) return *code;
        if (out == nullptr) return TARV_E_INVALIDARG;
        *out = nullptr;
        Link* link = Find(objectId);
        if (link == nullptr || !link->registered) return TARV_E_UNKNOWNITEM;
        TInstanceType type = 0;
        ITarvInterface* object = link->creator(pluginManager, manager, &type);
        Enter("creator", Hex(objectId) + (object ? " object" : " null") +
                             " instanceType=" + std::to_string(type));
        if (object == nullptr) return TARV_E_NOOBJECT;
        *out = object;
        return 0;
    }

    void Release() override {
        Enter("TarvPluginFactory::Release");
        this->~StandinFactory();
        Qfree(this);
    }

    TarvResult GetObjectId(uint32_t index, uint32_t* objectId) override {
        if (auto code = Enter("GetObjectId", std::to_string(index))) return *code;
        if (objectId == nullptr) return TARV_E_INVALIDARG;
        if (index >= State()->order.size()) return TARV_E_NOTAVAILABLE;
        *objectId = State()->order[index];
        return 0;
    }

    uint32_t GetVersion() override {
        if (auto code = Enter("GetVersion")) return static_cast<uint32_t>(*code);
        return kVersion;
    }

    Link* Find(uint32_t id) {
        for (auto& l : State()->links) {
            if (l->objectId == id) return l.get();
        }
        return nullptr;
    }

    // Callbacks subscribed to the item, in order of subscription.
    void Subscribers(uint32_t item, std::vector<IConfigItemConcernedCallback*>& out) {
        for (auto& l : State()->links) {
            for (auto& [i, cb] : l->subscriptions) {
                if (i == item && std::find(out.begin(), out.end(), cb) == out.end()) {
                    out.push_back(cb);
                }
            }
        }
    }
};
static_assert(sizeof(StandinFactory) == sizeof(TarvPluginFactory));

namespace {

StandinFactory* AsFactory(TarvPluginFactory* factory) {
    auto* f = static_cast<StandinFactory*>(factory);
    if (f == nullptr || f->State() == nullptr) {
        Fault("call on a factory that is not constructed");
        return nullptr;
    }
    return f;
}

}  // namespace

}  // namespace vebstand

using namespace vebstand;

extern "C" {

VEBPLG_API TarvResult TARV_ENGINE_CDECL TarvPluginFactory_Construct(void* block,
                                                                    TarvSupportCreator creator) {
    if (auto code = Enter("TarvPluginFactory_Construct",
                          std::string("creator=") + (creator ? "set" : "null"))) {
        return *code;
    }
    if (block == nullptr) return TARV_E_INVALIDARG;
    try {
        new (block) StandinFactory();
    } catch (...) {
        return TARV_E_OUTOFMEMORY;
    }
    return 0;
}

VEBPLG_API void TARV_ENGINE_CDECL TarvPluginFactory_Destruct(TarvPluginFactory* factory) {
    Enter("TarvPluginFactory_Destruct");
    if (StandinFactory* f = AsFactory(factory)) f->~StandinFactory();
}

VEBPLG_API ITarvObjectLink* TARV_ENGINE_CDECL TarvPluginFactory_getObjectLink(
    TarvPluginFactory* factory, uint32_t objectId, uint32_t kind, TarvTechnologyCreator creator,
    void* reserved) {
    if (Enter("getObjectLink", Hex(objectId) + " kind=" + std::to_string(kind) + " creator=" +
                                   (creator ? "set" : "null") +
                                   (reserved ? " reserved=set" : " reserved=null"))) {
        return nullptr;
    }
    StandinFactory* f = AsFactory(factory);
    if (f == nullptr || creator == nullptr) return nullptr;
    if (kind != 1) Fault("getObjectLink kind " + std::to_string(kind));
    Link* link = f->Find(objectId);
    if (link == nullptr) {
        f->State()->links.push_back(std::make_unique<Link>(objectId, creator));
        link = f->State()->links.back().get();
    }
    link->creator = creator;
    return link;
}

VEBPLG_API CTarvPluginSupport* TARV_ENGINE_CDECL TarvPluginFactory_pluginSupport(
    TarvPluginFactory* factory) {
    if (Enter("pluginSupport")) return nullptr;
    StandinFactory* f = AsFactory(factory);
    if (f == nullptr) return nullptr;
    FactoryState* s = f->State();
    if (s->support == nullptr) {
        s->support = new Support;  // the factory's reference
        s->supportRefs = 1;
    }
    s->support->Up();  // the caller's
    return s->support;
}

VEBPLG_API void* TARV_ENGINE_CDECL TarvPluginFactory_GetFactory(TarvPluginFactory* factory) {
    if (Enter("GetFactory")) return nullptr;
    StandinFactory* f = AsFactory(factory);
    if (f == nullptr) return nullptr;
    FactoryState* s = f->State();
    // Registered in link order.
    s->order.clear();
    for (auto& l : s->links) {
        if (l->registered) s->order.push_back(l->objectId);
    }
    if (s->support != nullptr) ++s->supportRefs;  // takes over the caller's reference
    return s;
}

VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_ChangeItem(TProfile profile, uint32_t item) {
    std::vector<IConfigItemConcernedCallback*> callbacks;
    {
        std::lock_guard<std::mutex> guard(C().lock);
        for (StandinFactory* f : C().factories) f->Subscribers(item, callbacks);
    }
    Enter("ChangeItem", std::to_string(profile) + " " + Hex(item));
    for (IConfigItemConcernedCallback* cb : callbacks) {
        const TarvResult r = cb->OnConfigItemChanged(profile, item);
        Enter("OnConfigItemChanged", "callback#" + std::to_string(CallbackNumber(cb)) + " -> " +
                                         Hex(static_cast<uint32_t>(r)));
    }
    return static_cast<uint32_t>(callbacks.size());
}

}  // extern "C"
