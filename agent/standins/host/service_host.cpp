#include "tarv/standins/service_host.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <tarv/agent/host_init.h>
#include <tarv/agent/update.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/archive.h>
#include <tarv/framework/list.h>
#include <tarv/platform/file.h>
#include <tarv/platform/owners.h>

namespace standin {

namespace {

std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

struct IidKey {
    uint32_t component;
    TarvIid iid;
    bool operator<(const IidKey& o) const {
        return std::tie(component, iid.w0, iid.w1, iid.w2, iid.w3) <
               std::tie(o.component, o.iid.w0, o.iid.w1, o.iid.w2, o.iid.w3);
    }
};

std::vector<uint32_t> Ids(const std::function<TarvResult(IList<uint32_t>*)>& fill) {
    Tarv::ListInPlace<uint32_t, 1> list;
    std::vector<uint32_t> out;
    if (fill(&list) < 0) {
        return out;
    }
    IList<uint32_t>::IListIterator* it = list.Begin();
    ReleaseListIterator<uint32_t> hold(it);
    for (; it != nullptr && !it->IsEnd(); it->Next()) {
        out.push_back(*it->Get());
    }
    return out;
}

}  // namespace

std::string IidName(const TarvIid& iid) {
    static const std::pair<TarvIid, const char*> kNames[] = {
        {ITarvInterface::kIid, "ITarvInterface"},
        {ITarvHost::kIid, "ITarvHost"},
        {IConfigService::kIid, "IConfigService"},
        {IConfigSubscription::kIid, "IConfigSubscription"},
        {IConfigTransport::kIid, "IConfigTransport"},
        {IConfigRegistry::kIid, "IConfigRegistry"},
        {IConfigStore::kIid, "IConfigStore"},
        {IConfigurable::kIid, "IConfigurable"},
        {IResourceProvider::kIid, "IResourceProvider"},
        {IXmlService::kIid, "IXmlService"},
        {INotificationService::kIid, "INotificationService"},
        {ISystemEventService::kIid, "ISystemEventService"},
        {ITimerService::kIid, "ITimerService"},
        {IUpdateManager::kIid, "IUpdateManager"},
        {IHostInitInfo::kIid, "IHostInitInfo"},
    };
    for (const auto& [id, name] : kNames) {
        if (id == iid) {
            return name;
        }
    }
    return Hex(iid.w0) + "-" + Hex(iid.w1) + "-" + Hex(iid.w2) + "-" + Hex(iid.w3);
}

// ---- object accounting ------------------------------------------------------

struct Tracked {
    std::string name;
    bool service;  // held by the host for its whole life: balanced at count 1
    virtual int32_t Count() const = 0;

protected:
    ~Tracked() = default;
};

struct ServiceHost::State {
    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::set<Tracked*> live;

    std::map<IidKey, Answer> serviceAnswers;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> offered;
    TarvResult registerConfigurableResult = 0;
    TarvResult registerConcernedResult = 0;
    bool nullRegistration = false;
    bool registerAnswer = true;

    std::map<std::pair<int32_t, uint32_t>, ITarvSerializable*> values;
    std::map<uint32_t, IConfigurable*> configurables;     // by component
    std::map<uint32_t, IItemConfigConcerned*> watchers;   // by component
    std::vector<IConfigurable*> registered;               // through the registry
    std::map<IConfigurable*, std::vector<uint32_t>> addedItems;
    uint32_t nextBatch = 0;
    std::map<uint32_t, std::vector<std::tuple<int32_t, uint32_t, ITarvSerializable*>>> batches;

    std::vector<INotificationConsumer*> consumers;
    std::vector<INotificationProvider*> providers;
    std::vector<uint32_t> sent;
    bool blockInGetId = false;
    uint64_t unblockGeneration = 0;
    int32_t blockedInGetId = 0;
    int32_t idReads = 0;
    std::condition_variable unblocked;

    std::vector<std::pair<uint32_t, ITarvSystemEventHandler*>> handlers;

    uint64_t now = 0;
    struct Armed {
        uint64_t due;
        ITimer* timer;
        uint32_t id;
        ITarvTimerEvent* sink;
    };
    std::vector<Armed> armed;

    std::map<uint32_t, IUpdateable*> updateables;  // subscribed, by component

    // The configuration data file the data-file store reads at Reload.
    std::u16string dataFilePath;

    // The start-up information: a distinct value in every slot, so that a
    // caller that reads the wrong slot shows.
    struct InitInfo final : IHostInitInfo {
        uint32_t GetEdition() override { return 0x1000u; }
        void GetWordsA(uint32_t* a, uint32_t* b) override {
            if (a) *a = 0x1011u;
            if (b) *b = 0x1012u;
        }
        void GetWordsB(uint32_t* a, uint32_t* b) override {
            if (a) *a = 0x1021u;
            if (b) *b = 0x1022u;
        }
        void GetRecord(uint8_t record[8]) override {
            for (int i = 0; i < 8; ++i) record[i] = static_cast<uint8_t>(i == 4 ? 1 : 0xA0 + i);
        }
        void Reserved4() override {}
        void Reserved5() override {}
        void Reserved6() override {}
        void Reserved7() override {}
        void Reserved8() override {}
        uint32_t GetValue9() override { return 0x1090u; }
        uint32_t GetValue10() override { return 0x10A0u; }
    } initInfo;

    ITarvHost* host = nullptr;
    ITarvInterface* services[9] = {};

    void Log(std::string line) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(line));
    }
    template <class F>
    auto With(F f) {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
};

using State = ServiceHost::State;

namespace {

// A counted host object implementing interface I.
template <class I>
class Object : public I, public Tracked {
public:
    Object(State& state, std::string objectName, bool isService) : s(state) {
        name = std::move(objectName);
        service = isService;
        s.With([&] { return s.live.insert(this); });
    }
    int32_t AddRef() override { return count.Increment(); }
    int32_t Release() override {
        const int32_t left = count.Decrement();
        if (left == 0) {
            delete this;
        }
        return left;
    }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (!(iid == I::kIid)) {
            return TARV_E_NOINTERFACE;
        }
        return TarvQueryAnswer(this, true, static_cast<I*>(this), out, static_cast<I*>(this));
    }
    int32_t Count() const override { return count.Value(); }

protected:
    virtual ~Object() {
        s.With([&] { return s.live.erase(this); });
    }
    State& s;
    TarvRefCount count;
};

// ---- configuration ---------------------------------------------------------

uint32_t ComponentOf(uint32_t itemId) {
    // The configuration manager's block holds three components: global
    // 0x4009000, constants 0x4009700 and interface 0x4009800 (to 0x40099FF).
    if ((itemId & ~0xFFFu) == 0x4009000u) {
        const uint32_t low = itemId & 0xFFFu;
        return low >= 0x800u ? 0x4009800u : low >= 0x700u ? 0x4009700u : 0x4009000u;
    }
    return itemId & ~0xFFFu;
}

// The configurable that answers itemId, with a reference for the caller.
IConfigurable* AnsweringConfigurable(State& s, uint32_t itemId) {
    std::vector<IConfigurable*> candidates = s.With([&] {
        std::vector<IConfigurable*> out;
        auto it = s.configurables.find(ComponentOf(itemId));
        if (it != s.configurables.end()) out.push_back(it->second);
        for (IConfigurable* c : s.registered) out.push_back(c);
        for (IConfigurable* c : out) c->AddRef();
        return out;
    });
    IConfigurable* found = nullptr;
    for (IConfigurable* c : candidates) {
        if (found == nullptr) {
            std::vector<uint32_t> ids = Ids([&](IList<uint32_t>* l) { return c->EnumerateIds(l); });
            auto extra = s.With([&] { return s.addedItems[c]; });
            ids.insert(ids.end(), extra.begin(), extra.end());
            if (std::find(ids.begin(), ids.end(), itemId) != ids.end()) {
                found = c;
                continue;
            }
        }
        c->Release();
    }
    return found;
}

// The store keeps a copy of its own where the host knows the value's type,
// as the host keeps values apart from the module that wrote them: a module's
// block is freed by that module, and the value outlives the module.
ITarvSerializable* HostCopy(ITarvSerializable* value) {
    if (value == nullptr) return nullptr;
    CTarvFactory* factory = CTarvFactory::GetInstance();
    ITarvSerializable* copy = factory != nullptr ? factory->Create(value->GetTypeName()) : nullptr;
    if (copy == nullptr) {
        value->AddRef();  // a type of the module's own: held as given
        return value;
    }
    copy->CopyFrom(value);
    return copy;
}

void Store(State& s, int32_t profile, uint32_t itemId, ITarvSerializable* given) {
    ITarvSerializable* value = HostCopy(given);
    ITarvSerializable* old = s.With([&] {
        ITarvSerializable*& slot = s.values[{profile, itemId}];
        ITarvSerializable* previous = slot;
        slot = value;
        if (value == nullptr) s.values.erase({profile, itemId});
        return previous;
    });
    if (old) old->Release();
}

void NotifyWatchers(State& s, int32_t profile, uint32_t itemId) {
    IItemConfigConcerned* watcher = s.With([&]() -> IItemConfigConcerned* {
        auto it = s.watchers.find(ComponentOf(itemId));
        if (it == s.watchers.end()) return nullptr;
        it->second->AddRef();
        return it->second;
    });
    if (watcher == nullptr) return;
    std::vector<uint32_t> ids = Ids([&](IList<uint32_t>* l) { return watcher->GetWatchedIds(l); });
    if (std::find(ids.begin(), ids.end(), itemId) != ids.end()) {
        s.Log("Watcher.OnItemChanged " + std::to_string(profile) + " " + Hex(itemId));
        watcher->OnItemChanged(profile, itemId, 0);
    }
    watcher->Release();
}

TarvResult Apply(State& s, uint32_t batch, int32_t profile, uint32_t itemId,
                 ITarvSerializable* value) {
    TarvResult result = 0;
    if (IConfigurable* c = AnsweringConfigurable(s, itemId)) {
        s.Log("Configurable.SetValue " + std::to_string(profile) + " " + Hex(itemId));
        result = c->SetValue(static_cast<int32_t>(batch), profile, itemId, value);
        c->Release();
    } else {
        Store(s, profile, itemId, value);
    }
    if (result >= 0) {
        NotifyWatchers(s, profile, itemId);
    }
    return result;
}

class ConfigResult final : public IConfigResult, public Tracked {
public:
    ConfigResult(State& state, ITarvSerializable* v, TarvResult st) : s(state) {
        name = "ConfigResult";
        service = false;
        value = v;
        status = st;
        s.With([&] { return s.live.insert(this); });
    }
    int32_t AddRef() override { return count.Increment(); }
    int32_t Release() override {
        const int32_t left = count.Decrement();
        if (left == 0) delete this;
        return left;
    }
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        if (!(iid == IConfigResult::kIid)) return TARV_E_NOINTERFACE;
        return TarvQueryAnswer(this, true, static_cast<IConfigResult*>(this), out, static_cast<IConfigResult*>(this));
    }
    int32_t Count() const override { return count.Value(); }

private:
    ~ConfigResult() {
        if (value) value->Release();
        s.With([&] { return s.live.erase(this); });
    }
    State& s;
    TarvRefCount count;
};

class Transport final : public Object<IConfigTransport> {
public:
    explicit Transport(State& s) : Object(s, "IConfigTransport", true) {}
    TarvResult BeginTransaction(int32_t profile, uint32_t* handle) override {
        s.Log("Transport.BeginTransaction " + std::to_string(profile));
        if (handle == nullptr) return TARV_E_INVALIDARG;
        *handle = s.With([&] {
            uint32_t h = ++s.nextBatch;
            s.batches[h];
            return h;
        });
        return 0;
    }
    TarvResult CommitTransaction(uint32_t handle) override {
        s.Log("Transport.CommitTransaction");
        auto writes = s.With([&] {
            std::vector<std::tuple<int32_t, uint32_t, ITarvSerializable*>> w;
            auto it = s.batches.find(handle);
            if (it != s.batches.end()) {
                w = std::move(it->second);
                s.batches.erase(it);
            }
            return w;
        });
        std::set<IConfigurable*> touched;
        for (auto& [profile, item, value] : writes) {
            if (IConfigurable* c = AnsweringConfigurable(s, item)) {
                c->SetValue(static_cast<int32_t>(handle), profile, item, value);
                // One reference per touched configurable is kept for EndUpdate.
                if (!touched.insert(c).second) c->Release();
            } else {
                Store(s, profile, item, value);
            }
            NotifyWatchers(s, profile, item);
            if (value) value->Release();
        }
        for (IConfigurable* c : touched) {
            c->EndUpdate(static_cast<int32_t>(handle));
            c->Release();
        }
        return 0;
    }
    TarvResult Write(uint32_t handle, int32_t profile, uint32_t itemId, ITarvSerializable* value,
                     ConfigResultList*) override {
        s.Log("Transport.Write " + std::to_string(profile) + " " + Hex(itemId));
        if (handle != 0) {
            const bool queued = s.With([&] {
                auto it = s.batches.find(handle);
                if (it == s.batches.end()) return false;
                if (value) value->AddRef();
                it->second.emplace_back(profile, itemId, value);
                return true;
            });
            return queued ? 0 : TARV_E_INVALIDARG;
        }
        return Apply(s, 0, profile, itemId, value);
    }
    TarvResult Query(int32_t profile, uint32_t itemId, TarvCreator creator,
                     ConfigResultList* results) override {
        s.Log("Transport.Query " + std::to_string(profile) + " " + Hex(itemId));
        if (creator == nullptr || results == nullptr) return TARV_E_INVALIDARG;
        IConfigResult* result = nullptr;
        if (IConfigurable* c = AnsweringConfigurable(s, itemId)) {
            ITarvSerializable* value = creator();
            const TarvResult status =
                value ? c->GetValue(profile, itemId, value) : TARV_E_OUTOFMEMORY;
            result = new ConfigResult(s, value, status);
            c->Release();
        } else {
            ITarvSerializable* stored = s.With([&]() -> ITarvSerializable* {
                auto it = s.values.find({profile, itemId});
                if (it == s.values.end()) return nullptr;
                it->second->AddRef();
                return it->second;
            });
            if (stored == nullptr) return 0;  // no value: an empty list
            ITarvSerializable* value = creator();
            if (value) value->CopyFrom(stored);
            stored->Release();
            result = new ConfigResult(s, value, value ? 0 : TARV_E_OUTOFMEMORY);
        }
        results->PushBack(&result);
        return 0;
    }
};

// Registers `item` for the component in `table` (replacing and releasing an
// earlier one) unless `result` says the host refuses.
template <class T>
TarvResult RegisterIn(State& s, std::map<uint32_t, T*>& table, uint32_t componentId, T* item,
                      TarvResult result) {
    if (item == nullptr) return TARV_E_INVALIDARG;
    if (result != 0) return result;
    item->AddRef();
    T* old = s.With([&] { return std::exchange(table[componentId], item); });
    if (old) old->Release();
    return 0;
}

template <class T>
TarvResult UnregisterIn(State& s, std::map<uint32_t, T*>& table, uint32_t componentId) {
    T* old = s.With([&]() -> T* {
        auto it = table.find(componentId);
        if (it == table.end()) return nullptr;
        T* item = it->second;
        table.erase(it);
        return item;
    });
    if (old == nullptr) return TARV_E_FAIL;
    old->Release();
    return 0;
}

class Subscription final : public Object<IConfigSubscription> {
public:
    explicit Subscription(State& s) : Object(s, "IConfigSubscription", true) {}
    TarvResult RegisterConfigurable(uint32_t componentId, IConfigurable* c) override {
        s.Log("Subscription.RegisterConfigurable " + Hex(componentId));
        return RegisterIn(s, s.configurables, componentId, c,
                          s.With([&] { return s.registerConfigurableResult; }));
    }
    TarvResult UnregisterConfigurable(uint32_t componentId) override {
        s.Log("Subscription.UnregisterConfigurable " + Hex(componentId));
        return UnregisterIn(s, s.configurables, componentId);
    }
    TarvResult RegisterConcerned(uint32_t componentId, IItemConfigConcerned* w) override {
        s.Log("Subscription.RegisterConcerned " + Hex(componentId));
        return RegisterIn(s, s.watchers, componentId, w,
                          s.With([&] { return s.registerConcernedResult; }));
    }
    TarvResult UnregisterConcerned(uint32_t componentId) override {
        s.Log("Subscription.UnregisterConcerned " + Hex(componentId));
        return UnregisterIn(s, s.watchers, componentId);
    }
};

class Registry final : public Object<IConfigRegistry> {
public:
    explicit Registry(State& s) : Object(s, "IConfigRegistry", true) {}
    TarvResult RegisterConfigurable(IConfigurable* c) override {
        s.Log("Registry.RegisterConfigurable");
        if (c == nullptr) return TARV_E_INVALIDARG;
        c->AddRef();
        s.With([&] {
            s.registered.push_back(c);
            return 0;
        });
        return 0;
    }
    TarvResult UnregisterConfigurable(IConfigurable* c) override {
        s.Log("Registry.UnregisterConfigurable");
        const bool found = s.With([&] {
            auto it = std::find(s.registered.begin(), s.registered.end(), c);
            if (it == s.registered.end()) return false;
            s.registered.erase(it);
            s.addedItems.erase(c);
            return true;
        });
        if (!found) return TARV_E_FAIL;
        c->Release();
        return 0;
    }
    TarvResult AddItem(IConfigurable* c, uint32_t itemId) override {
        s.Log("Registry.AddItem " + Hex(itemId));
        return s.With([&] {
            if (std::find(s.registered.begin(), s.registered.end(), c) == s.registered.end())
                return TARV_E_FAIL;
            s.addedItems[c].push_back(itemId);
            return 0;
        });
    }
};

// Values of one component, as the host's own configurable or as a store.
struct ComponentValues {
    State& s;
    uint32_t component;

    std::vector<std::pair<int32_t, uint32_t>> Keys(bool anyProfile, int32_t profile) const {
        return s.With([&] {
            std::vector<std::pair<int32_t, uint32_t>> keys;
            for (auto& [key, value] : s.values)
                if (ComponentOf(key.second) == component && (anyProfile || key.first == profile))
                    keys.push_back(key);
            return keys;
        });
    }
    TarvResult Get(int32_t profile, uint32_t itemId, ITarvSerializable* out) const {
        if (out == nullptr) return TARV_E_INVALIDARG;
        ITarvSerializable* stored = s.With([&]() -> ITarvSerializable* {
            auto it = s.values.find({profile, itemId});
            if (it == s.values.end()) return nullptr;
            it->second->AddRef();
            return it->second;
        });
        if (stored == nullptr) return TARV_E_NOTSET;
        out->CopyFrom(stored);
        stored->Release();
        return 0;
    }
    TarvResult Remove(int32_t profile) {
        for (auto& key : Keys(false, profile)) Store(s, key.first, key.second, nullptr);
        return 0;
    }
    TarvResult Copy(int32_t profile, int32_t source) {
        for (auto& key : Keys(false, source)) {
            ITarvSerializable* v = s.With([&] { return s.values[key]; });
            Store(s, profile, key.second, v);
        }
        return 0;
    }
};

class HostConfigurable final : public Object<IConfigurable> {
public:
    HostConfigurable(State& s, uint32_t component)
        : Object(s, "HostConfigurable " + Hex(component), false), values_{s, component} {}
    uint32_t GetId() override { return values_.component; }
    TarvResult EnumerateIds(IList<uint32_t>* sink) override {
        if (sink == nullptr) return TARV_E_INVALIDARG;
        std::set<uint32_t> ids;
        for (auto& key : values_.Keys(true, 0)) ids.insert(key.second);
        for (uint32_t id : ids) sink->PushBack(&id);
        return 0;
    }
    TarvResult BeginUpdate(int32_t) override { return 0; }
    TarvResult EndUpdate(int32_t) override { return 0; }
    TarvResult SetValue(int32_t, int32_t profile, uint32_t itemId, ITarvSerializable* v) override {
        s.Log("HostConfigurable.SetValue " + std::to_string(profile) + " " + Hex(itemId));
        Store(s, profile, itemId, v);
        return 0;
    }
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override {
        s.Log("HostConfigurable.GetValue " + std::to_string(profile) + " " + Hex(itemId));
        return values_.Get(profile, itemId, out);
    }
    TarvResult ResetProfile(int32_t profile) override { return values_.Remove(profile); }
    TarvResult CopyProfile(int32_t profile, int32_t source) override {
        return values_.Copy(profile, source);
    }
    TarvResult RemoveProfile(int32_t profile) override { return values_.Remove(profile); }
    TarvResult Reserved12(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    TarvResult Reserved13(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    void* DeletingDestructor(uint32_t flags) override {
        this->~HostConfigurable();
        if (flags & 1) ::operator delete(this);
        return this;
    }

private:
    ComponentValues values_;
};

class ConfigStore final : public Object<IConfigStore> {
public:
    ConfigStore(State& s, uint32_t component)
        : Object(s, "IConfigStore " + Hex(component), false), values_{s, component} {}
    TarvResult BeginUpdate(int32_t) override { return 0; }
    TarvResult EndUpdate(int32_t) override { return 0; }
    TarvResult SetValue(int32_t, int32_t profile, uint32_t itemId, ITarvSerializable* v) override {
        s.Log("Store.SetValue " + std::to_string(profile) + " " + Hex(itemId));
        Store(s, profile, itemId, v);
        return 0;
    }
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override {
        return values_.Get(profile, itemId, out);
    }
    TarvResult ReadValue(int32_t profile, uint32_t itemId, ITarvSerializable** out) override {
        if (out == nullptr) return TARV_E_INVALIDARG;
        *out = s.With([&]() -> ITarvSerializable* {
            auto it = s.values.find({profile, itemId});
            if (it == s.values.end()) return nullptr;
            it->second->AddRef();
            return it->second;
        });
        return *out ? 0 : TARV_E_NOTSET;
    }
    bool ProfileExists(int32_t profile) override { return !values_.Keys(false, profile).empty(); }
    TarvResult CopyProfile(int32_t profile, int32_t source) override {
        return values_.Copy(profile, source);
    }
    TarvResult RemoveProfile(int32_t profile) override { return values_.Remove(profile); }
    uint32_t GetProfileCount() override { return static_cast<uint32_t>(Profiles().size()); }
    TarvResult GetProfiles(int32_t* buffer, uint32_t* count) override {
        if (count == nullptr) return TARV_E_INVALIDARG;
        std::vector<int32_t> profiles = Profiles();
        if (buffer == nullptr || *count < profiles.size()) {
            *count = static_cast<uint32_t>(profiles.size());
            return TARV_E_BUFFERTOOSMALL;
        }
        std::copy(profiles.begin(), profiles.end(), buffer);
        *count = static_cast<uint32_t>(profiles.size());
        return 0;
    }
    TarvResult Commit() override { return 0; }
    TarvResult Reload() override { return 0; }
    uint32_t GetItemCount(int32_t profile) override {
        return static_cast<uint32_t>(values_.Keys(false, profile).size());
    }
    TarvResult GetItemIds(int32_t profile, uint32_t* buffer, uint32_t* count) override {
        if (count == nullptr) return TARV_E_INVALIDARG;
        auto keys = values_.Keys(false, profile);
        if (buffer == nullptr || *count < keys.size()) {
            *count = static_cast<uint32_t>(keys.size());
            return TARV_E_BUFFERTOOSMALL;
        }
        for (size_t i = 0; i < keys.size(); ++i) buffer[i] = keys[i].second;
        *count = static_cast<uint32_t>(keys.size());
        return 0;
    }

private:
    std::vector<int32_t> Profiles() const {
        std::set<int32_t> p;
        for (auto& key : values_.Keys(true, 0)) p.insert(key.first);
        return {p.begin(), p.end()};
    }
    ComponentValues values_;
};

// The host's store over the configuration data file (container 0x4f09000
// of kind 1000): at Reload it reads the file whole; until then, and after a
// file it cannot read, it holds nothing.
class DataFileStore final : public Object<IConfigStore> {
public:
    explicit DataFileStore(State& s) : Object(s, "DataFileStore", false) {}
    TarvResult BeginUpdate(int32_t) override { return TARV_E_READONLY; }
    TarvResult EndUpdate(int32_t) override { return TARV_E_READONLY; }
    TarvResult SetValue(int32_t, int32_t, uint32_t, ITarvSerializable*) override { return TARV_E_READONLY; }
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override {
        TarvPtr<ITarvSerializable> v;
        const TarvResult r = ReadValue(profile, itemId, v.Out());
        if (r == 0 && out != nullptr) out->CopyFrom(v.Get());
        return out == nullptr ? TARV_E_INVALIDARG : r;
    }
    TarvResult ReadValue(int32_t profile, uint32_t itemId, ITarvSerializable** out) override {
        if (out == nullptr) return TARV_E_INVALIDARG;
        *out = nullptr;
        for (auto& v : values_) {
            if (v.profile == profile && v.id == itemId) {
                v.value->AddRef();
                *out = v.value.Get();
                return 0;
            }
        }
        return TARV_E_NOTSET;
    }
    bool ProfileExists(int32_t profile) override {
        const auto p = Profiles();
        return std::find(p.begin(), p.end(), profile) != p.end();
    }
    TarvResult CopyProfile(int32_t, int32_t) override { return TARV_E_READONLY; }
    TarvResult RemoveProfile(int32_t) override { return TARV_E_READONLY; }
    uint32_t GetProfileCount() override { return static_cast<uint32_t>(Profiles().size()); }
    TarvResult GetProfiles(int32_t* buffer, uint32_t* count) override {
        const auto p = Profiles();
        if (count == nullptr || buffer == nullptr || *count < p.size()) {
            if (count) *count = static_cast<uint32_t>(p.size());
            return TARV_E_BUFFERTOOSMALL;
        }
        std::copy(p.begin(), p.end(), buffer);
        *count = static_cast<uint32_t>(p.size());
        return 0;
    }
    TarvResult Commit() override { return 0; }
    TarvResult Reload() override {
        const std::u16string path = s.With([&] { return s.dataFilePath; });
        values_.clear();
        const TarvResult r = Read(path);
        s.Log("DataFile.Reload " + Hex(static_cast<uint32_t>(r)) + " " + std::to_string(values_.size()) + " values");
        if (r < 0) values_.clear();
        return r;
    }
    uint32_t GetItemCount(int32_t profile) override {
        uint32_t n = 0;
        for (auto& v : values_) n += v.profile == profile;
        return n;
    }
    TarvResult GetItemIds(int32_t profile, uint32_t* buffer, uint32_t* count) override {
        if (count == nullptr) return TARV_E_INVALIDARG;
        const uint32_t n = GetItemCount(profile);
        if (buffer == nullptr || *count < n) {
            *count = n;
            return TARV_E_BUFFERTOOSMALL;
        }
        uint32_t k = 0;
        for (auto& v : values_)
            if (v.profile == profile) buffer[k++] = v.id;
        *count = k;
        return 0;
    }

private:
    struct Value {
        int32_t profile;
        uint32_t id;
        TarvPtr<ITarvSerializable> value;
    };
    std::vector<int32_t> Profiles() const {
        std::vector<int32_t> p;
        for (auto& v : values_)
            if (std::find(p.begin(), p.end(), v.profile) == p.end()) p.push_back(v.profile);
        return p;
    }
    // The file: a framework archive of a count, then for each value its
    // profile, its id and the value as an object.
    TarvResult Read(const std::u16string& path) {
        if (path.empty()) return TARV_E_NOTAVAILABLE;
        plat::ScopedHandle file(
            plat::CreateFileW(path.c_str(), plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
        if (!file) return TARV_E_NOTAVAILABLE;
        CTarvArchive archive(CTarvFactory::GetInstance());
        char buffer[4096];
        uint32_t n = 0;
        while (plat::ReadFile(file.get(), buffer, sizeof buffer, &n) && n > 0) archive.Write(buffer, 1, n);
        archive.BeginRead();
        uint32_t count = 0;
        if (archive.Read(&count, 4, 1) != 4) return TARV_E_BADDATA;
        for (uint32_t i = 0; i < count; ++i) {
            Value v{0, 0, {}};
            if (archive.Read(&v.profile, 4, 1) != 4 || archive.Read(&v.id, 4, 1) != 4) return TARV_E_BADDATA;
            v.value = TarvPtr<ITarvSerializable>(archive.ReadObject());
            if (!v.value || archive.Failed()) return TARV_E_BADDATA;
            values_.push_back(std::move(v));
        }
        return archive.Remaining() == 0 ? 0 : TARV_E_BADDATA;
    }

    std::vector<Value> values_;
};

class Auxiliary final : public Object<ITarvInterface> {
public:
    explicit Auxiliary(State& s) : Object(s, "ConfigAuxiliary", true) {}
};

class ConfigService final : public Object<IConfigService> {
public:
    ConfigService(State& s, IConfigRegistry* registry, IConfigTransport* transport)
        : Object(s, "IConfigService", true), registry_(registry), transport_(transport),
          auxiliary_(new Auxiliary(s)) {}
    IConfigRegistry* GetRegistry() override {
        s.Log("ConfigService.GetRegistry");
        registry_->AddRef();
        return registry_;
    }
    IConfigTransport* GetTransport() override {
        s.Log("ConfigService.GetTransport");
        transport_->AddRef();
        return transport_;
    }
    ITarvInterface* GetAuxiliary() override {
        auxiliary_->AddRef();
        return auxiliary_;
    }
    ITarvInterface* OpenContainer(uint32_t componentId, uint32_t kind, ITarvFactory*) override {
        s.Log("ConfigService.OpenContainer " + Hex(componentId) + " " + std::to_string(kind));
        if (kind == kContainerConfigurable) {
            return static_cast<IConfigurable*>(new HostConfigurable(s, componentId));
        }
        if (kind == kContainerDataFile) {
            return static_cast<IConfigStore*>(new DataFileStore(s));
        }
        if (kind == kContainerStore) {
            return static_cast<IConfigStore*>(new ConfigStore(s, componentId));
        }
        return nullptr;
    }
    void Shutdown() { auxiliary_->Release(); }

private:
    IConfigRegistry* registry_;
    IConfigTransport* transport_;
    ITarvInterface* auxiliary_;
};

// ---- notifications -----------------------------------------------------------

class Notification final : public Object<INotification> {
public:
    Notification(State& s, uint32_t id) : Object(s, "INotification " + Hex(id), false), id_(id) {
        block_ = s.With([&] { return s.blockInGetId; });
    }
    uint32_t GetId() override {
        s.With([&] { return ++s.idReads; });
        if (block_) {
            std::unique_lock<std::mutex> guard(s.lock);
            const uint64_t generation = s.unblockGeneration;
            ++s.blockedInGetId;
            s.unblocked.wait(guard, [&] { return s.unblockGeneration != generation; });
            --s.blockedInGetId;
        }
        return id_;
    }
    TarvResult SetValue(const char16_t* name, const NotificationValue* value) override {
        if (name == nullptr || value == nullptr) return TARV_E_INVALIDARG;
        Field f{value->kind, 0, {}};
        if (value->kind == kNotificationText && value->data) {
            f.text.assign(static_cast<const char16_t*>(value->data), value->size / 2);
            while (!f.text.empty() && f.text.back() == 0) f.text.pop_back();
        } else if (value->data && value->size >= 4) {
            std::memcpy(&f.number, value->data, 4);
        } else {
            return TARV_E_INVALIDARG;
        }
        fields_[name] = std::move(f);
        return 0;
    }
    TarvResult GetValue(const char16_t* name, NotificationValue* out) override {
        if (name == nullptr || out == nullptr) return TARV_E_INVALIDARG;
        auto it = fields_.find(name);
        if (it == fields_.end()) return TARV_E_FAIL;
        out->kind = it->second.kind;
        if (it->second.kind == kNotificationText) {
            auto* text = new char16_t[it->second.text.size() + 1];
            std::copy(it->second.text.begin(), it->second.text.end(), text);
            text[it->second.text.size()] = 0;
            out->size = static_cast<uint32_t>((it->second.text.size() + 1) * 2);
            out->data = text;
        } else {
            auto* number = new char16_t[2];
            std::memcpy(number, &it->second.number, 4);
            out->size = 4;
            out->data = number;
        }
        ++outstanding_;
        return 0;
    }
    void FreeValue(NotificationValue* value) override {
        if (value && value->data) {
            delete[] static_cast<char16_t*>(value->data);
            value->data = nullptr;
            --outstanding_;
        }
    }
    TarvResult GetInt(const char16_t* name, void* buffer, uint32_t* size) override {
        if (name == nullptr || size == nullptr) return TARV_E_INVALIDARG;
        auto it = fields_.find(name);
        if (it == fields_.end() || it->second.kind == kNotificationText) return TARV_E_FAIL;
        if (buffer == nullptr || *size < 4) {
            *size = 4;
            return TARV_E_BUFFERTOOSMALL;
        }
        std::memcpy(buffer, &it->second.number, 4);
        *size = 4;
        return 0;
    }
    int32_t Count() const override {
        // A value not given back counts against the balance.
        return count.Value() + outstanding_;
    }

private:
    struct Field {
        uint32_t kind;
        int32_t number;
        std::u16string text;
    };
    uint32_t id_;
    bool block_ = false;
    int32_t outstanding_ = 0;
    std::map<std::u16string, Field> fields_;
};

std::vector<TarvResult> DeliverTo(State& s, INotification* n) {
    const uint32_t id = n->GetId();
    auto consumers = s.With([&] {
        auto c = s.consumers;
        for (auto* x : c) x->AddRef();
        return c;
    });
    std::vector<TarvResult> answers;
    for (INotificationConsumer* c : consumers) {
        std::vector<uint32_t> ids = Ids([&](IList<uint32_t>* l) { return c->GetConsumedIds(l); });
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            answers.push_back(c->OnNotification(n));
        }
        c->Release();
    }
    return answers;
}

template <class T>
TarvResult Add(State& s, std::vector<T*>& list, T* item) {
    if (item == nullptr) return TARV_E_INVALIDARG;
    item->AddRef();
    s.With([&] {
        list.push_back(item);
        return 0;
    });
    return 0;
}

template <class T>
TarvResult Remove(State& s, std::vector<T*>& list, T* item) {
    const bool found = s.With([&] {
        auto it = std::find(list.begin(), list.end(), item);
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    });
    if (!found) return TARV_E_FAIL;
    item->Release();
    return 0;
}

class NotificationService final : public Object<INotificationService> {
public:
    explicit NotificationService(State& s) : Object(s, "INotificationService", true) {}
    TarvResult RegisterConsumer(INotificationConsumer* c) override {
        s.Log("Notification.RegisterConsumer");
        return Add(s, s.consumers, c);
    }
    TarvResult UnregisterConsumer(INotificationConsumer* c) override {
        s.Log("Notification.UnregisterConsumer");
        return Remove(s, s.consumers, c);
    }
    TarvResult RegisterProvider(INotificationProvider* p) override {
        s.Log("Notification.RegisterProvider");
        return Add(s, s.providers, p);
    }
    TarvResult UnregisterProvider(INotificationProvider* p) override {
        s.Log("Notification.UnregisterProvider");
        return Remove(s, s.providers, p);
    }
    INotification* CreateNotification(uint32_t id, uint32_t source, uint32_t, uint32_t) override {
        s.Log("Notification.CreateNotification " + Hex(id) + " " + Hex(source));
        return new Notification(s, id);
    }
    TarvResult HasConsumers(INotification* n, bool* out) override {
        s.Log("Notification.HasConsumers");
        if (n == nullptr || out == nullptr) return TARV_E_INVALIDARG;
        const uint32_t id = n->GetId();
        *out = false;
        auto consumers = s.With([&] {
            auto c = s.consumers;
            for (auto* x : c) x->AddRef();
            return c;
        });
        for (INotificationConsumer* c : consumers) {
            std::vector<uint32_t> ids = Ids([&](IList<uint32_t>* l) { return c->GetConsumedIds(l); });
            *out = *out || std::find(ids.begin(), ids.end(), id) != ids.end();
            c->Release();
        }
        return 0;
    }
    TarvResult Send(INotification* n) override {
        if (n == nullptr) return TARV_E_INVALIDARG;
        const uint32_t id = n->GetId();
        s.Log("Notification.Send " + Hex(id));
        s.With([&] {
            s.sent.push_back(id);
            return 0;
        });
        DeliverTo(s, n);
        return 0;
    }
};

// ---- system events -------------------------------------------------------------

class Registration final : public ISystemEventRegistration, public Tracked {
public:
    explicit Registration(State& state) : s(state) {
        name = "ISystemEventRegistration";
        service = false;
        s.With([&] { return s.live.insert(this); });
    }
    ~Registration() {
        s.With([&] { return s.live.erase(this); });
    }
    bool Register(uint32_t eventId, ITarvSystemEventHandler* handler) override {
        s.Log("SystemEvents.Register " + std::to_string(eventId));
        if (handler == nullptr || !s.With([&] { return s.registerAnswer; })) return false;
        s.With([&] {
            s.handlers.emplace_back(eventId, handler);
            return 0;
        });
        return true;
    }
    bool Unregister(uint32_t eventId, ITarvSystemEventHandler* handler) override {
        s.Log("SystemEvents.Unregister " + std::to_string(eventId));
        return s.With([&] {
            auto it = std::find(s.handlers.begin(), s.handlers.end(),
                                std::make_pair(eventId, handler));
            if (it == s.handlers.end()) return false;
            s.handlers.erase(it);
            return true;
        });
    }
    int32_t Count() const override { return 1; }

private:
    State& s;
};

class SystemEventService final : public Object<ISystemEventService> {
public:
    explicit SystemEventService(State& s) : Object(s, "ISystemEventService", true) {}
    ISystemEventRegistration* CreateRegistration() override {
        s.Log("SystemEvents.CreateRegistration");
        if (s.With([&] { return s.nullRegistration; })) return nullptr;
        return new Registration(s);
    }
    void ReleaseRegistration(ISystemEventRegistration* registration) override {
        s.Log("SystemEvents.ReleaseRegistration");
        delete static_cast<Registration*>(registration);
    }
};

// ---- timers ---------------------------------------------------------------------

class Timer final : public Object<ITimer> {
public:
    Timer(State& s, uint32_t id) : Object(s, "ITimer " + Hex(id), false), id_(id) {}
    TarvResult Start(uint32_t milliseconds, ITarvTimerEvent* sink) override {
        s.Log("Timer.Start " + std::to_string(milliseconds));
        if (sink == nullptr) return TARV_E_INVALIDARG;
        Disarm();
        sink->AddRef();
        s.With([&] {
            s.armed.push_back({s.now + milliseconds, this, id_, sink});
            return 0;
        });
        return 0;
    }
    TarvResult Stop(ITarvTimerEvent*) override {
        s.Log("Timer.Stop");
        Disarm();
        return 0;
    }

private:
    ~Timer() override { Disarm(); }
    void Disarm() {
        std::vector<ITarvTimerEvent*> sinks = s.With([&] {
            std::vector<ITarvTimerEvent*> out;
            for (auto it = s.armed.begin(); it != s.armed.end();) {
                if (it->timer == this) {
                    out.push_back(it->sink);
                    it = s.armed.erase(it);
                } else {
                    ++it;
                }
            }
            return out;
        });
        for (auto* sink : sinks) sink->Release();
    }
    uint32_t id_;
};

class TimerService final : public Object<ITimerService> {
public:
    explicit TimerService(State& s) : Object(s, "ITimerService", true) {}
    ITimer* CreateTimer(uint32_t timerId) override {
        s.Log("Timer.CreateTimer " + Hex(timerId));
        return new Timer(s, timerId);
    }
};

// ---- the host object -----------------------------------------------------------

enum ServiceSlot { kConfigService, kSubscription, kTransport, kRegistry, kNotifications,
                   kSystemEvents, kTimers, kResources, kUpdates };

// The update manager: keeps one subscribed updatable object per component.
class UpdateManager final : public Object<IUpdateManager> {
public:
    explicit UpdateManager(State& s) : Object(s, "IUpdateManager", true) {}
    TarvResult Subscribe(uint32_t componentId, IUpdateable* updateable) override {
        s.Log("UpdateManager.Subscribe " + Hex(componentId) +
              (updateable != nullptr ? " updater " + Hex(updateable->GetId()) : " null"));
        return RegisterIn(s, s.updateables, componentId, updateable, 0);
    }
    TarvResult Unsubscribe(uint32_t componentId) override {
        s.Log("UpdateManager.Unsubscribe " + Hex(componentId));
        return UnregisterIn(s, s.updateables, componentId);
    }
};

class ResourceProvider final : public Object<IResourceProvider> {
public:
    explicit ResourceProvider(State& s) : Object(s, "IResourceProvider", true) {}
};

class HostObject final : public Object<ITarvHost> {
public:
    explicit HostObject(State& s) : Object(s, "ITarvHost", true) {}
    TarvResult QueryInterface(TarvIid iid, void** out) override {
        s.Log("Host.QueryInterface " + IidName(iid));
        ITarvInterface* object = nullptr;
        const bool offered =
            s.With([&] { return s.offered.count({iid.w0, iid.w1, iid.w2, iid.w3}) > 0; });
        if (iid == IHostInitInfo::kIid && offered) {
            // Not counted: handed out as it is.
            if (out == nullptr) return TARV_E_INVALIDARG;
            *out = static_cast<IHostInitInfo*>(&s.initInfo);
            return 0;
        }
        if (iid == ITarvHost::kIid) {
            object = this;
        } else if (offered) {
            if (iid == IConfigService::kIid) object = s.services[kConfigService];
            if (iid == IConfigSubscription::kIid) object = s.services[kSubscription];
            if (iid == IConfigTransport::kIid) object = s.services[kTransport];
            if (iid == IResourceProvider::kIid) object = s.services[kResources];
        }
        if (object == nullptr) return TARV_E_NOINTERFACE;
        return TarvQueryAnswer(object, true, object, out, object);
    }
    TarvResult GetService(uint32_t componentId, TarvIid iid, void** out) override {
        s.Log("Host.GetService " + Hex(componentId) + " " + IidName(iid));
        if (out == nullptr) return TARV_E_INVALIDARG;
        ITarvInterface* object = nullptr;
        if (componentId == COMPONENT_HOST_SERVICES && iid == INotificationService::kIid)
            object = s.services[kNotifications];
        if (componentId == COMPONENT_HOST_SERVICES && iid == ITimerService::kIid)
            object = s.services[kTimers];
        if (componentId == COMPONENT_HOST_SERVICES && iid == IConfigTransport::kIid)
            object = s.services[kTransport];
        if (componentId == COMPONENT_HOST_SERVICES && iid == IConfigService::kIid)
            object = s.services[kConfigService];
        if (componentId == COMPONENT_SYSTEM_EVENTS && iid == ISystemEventService::kIid)
            object = s.services[kSystemEvents];
        if (componentId == COMPONENT_HOST_SERVICES && iid == IUpdateManager::kIid)
            object = s.services[kUpdates];
        *out = nullptr;
        if (object == nullptr) return TARV_E_NOINTERFACE;
        const Answer answer = s.With([&] {
            auto it = s.serviceAnswers.find({componentId, iid});
            return it == s.serviceAnswers.end() ? Answer::Normal : it->second;
        });
        switch (answer) {
            case Answer::Failure:
                return TARV_E_FAIL;
            case Answer::ZeroNull:
                return 0;
            case Answer::Normal:
            case Answer::PositiveWithObject:
                object->AddRef();
                *out = object;
                return answer == Answer::Normal ? 0 : 1;
        }
        return TARV_E_FAIL;
    }
};

}  // namespace

// ---- facade ---------------------------------------------------------------------

ServiceHost::ServiceHost() : state_(new State) {
    State& s = *state_;
    TarvRegisterFrameworkTypes();  // the types whose values the store copies
    for (const TarvIid& iid : {IConfigService::kIid, IConfigSubscription::kIid,
                               IConfigTransport::kIid, IHostInitInfo::kIid}) {
        s.offered.insert({iid.w0, iid.w1, iid.w2, iid.w3});
    }
    auto* registry = new Registry(s);
    auto* transport = new Transport(s);
    s.services[kRegistry] = registry;
    s.services[kTransport] = transport;
    s.services[kConfigService] = static_cast<IConfigService*>(new ConfigService(s, registry, transport));
    s.services[kSubscription] = new Subscription(s);
    s.services[kNotifications] = new NotificationService(s);
    s.services[kSystemEvents] = new SystemEventService(s);
    s.services[kTimers] = new TimerService(s);
    s.services[kResources] = new ResourceProvider(s);
    s.services[kUpdates] = new UpdateManager(s);
    s.host = new HostObject(s);
}

ServiceHost::~ServiceHost() {
    State& s = *state_;
    ClearValues();
    auto drop = [](auto& items) {
        for (auto* item : items) item->Release();
        items.clear();
    };
    drop(s.consumers);
    drop(s.providers);
    drop(s.registered);
    for (auto& [component, c] : s.configurables) c->Release();
    for (auto& [component, w] : s.watchers) w->Release();
    for (auto& [component, u] : s.updateables) u->Release();
    for (auto& armed : s.armed) armed.sink->Release();
    s.armed.clear();
    static_cast<ConfigService*>(static_cast<IConfigService*>(s.services[kConfigService]))->Shutdown();
    for (ITarvInterface* service : s.services) service->Release();
    s.host->Release();
}

ITarvHost* ServiceHost::Host() { return state_->host; }

std::vector<std::string> ServiceHost::Calls() const {
    return state_->With([&] { return state_->calls; });
}
void ServiceHost::ClearCalls() {
    state_->With([&] {
        state_->calls.clear();
        return 0;
    });
}

void ServiceHost::SetServiceAnswer(uint32_t componentId, const TarvIid& iid, Answer answer) {
    state_->With([&] { return state_->serviceAnswers[{componentId, iid}] = answer; });
}
void ServiceHost::OfferInterface(const TarvIid& iid, bool offered) {
    state_->With([&] {
        if (offered) state_->offered.insert({iid.w0, iid.w1, iid.w2, iid.w3});
        else state_->offered.erase({iid.w0, iid.w1, iid.w2, iid.w3});
        return 0;
    });
}
void ServiceHost::SetSubscriptionResults(TarvResult registerConfigurable,
                                         TarvResult registerConcerned) {
    state_->With([&] {
        state_->registerConfigurableResult = registerConfigurable;
        state_->registerConcernedResult = registerConcerned;
        return 0;
    });
}
void ServiceHost::SetNullRegistration(bool null) {
    state_->With([&] { return state_->nullRegistration = null; });
}
void ServiceHost::SetRegisterAnswer(bool answer) {
    state_->With([&] { return state_->registerAnswer = answer; });
}

void ServiceHost::PutValue(int32_t profile, uint32_t itemId, ITarvSerializable* value) {
    Store(*state_, profile, itemId, value);
    if (value) value->Release();  // adopted
}
bool ServiceHost::HasValue(int32_t profile, uint32_t itemId) const {
    return state_->With([&] { return state_->values.count({profile, itemId}) > 0; });
}
void ServiceHost::ClearValues() {
    auto values = state_->With([&] { return std::exchange(state_->values, {}); });
    for (auto& [key, value] : values) value->Release();
}
void ServiceHost::SetDataFile(const std::u16string& path) {
    state_->With([&] { return state_->dataFilePath = path; });
}

std::string ServiceHost::DataFileBytes(const std::vector<DataFileValue>& values) {
    CTarvArchive archive(CTarvFactory::GetInstance());
    const uint32_t count = static_cast<uint32_t>(values.size());
    archive.Write(&count, 4, 1);
    for (const DataFileValue& v : values) {
        archive.Write(&v.profile, 4, 1);
        archive.Write(&v.itemId, 4, 1);
        archive.WriteObject(v.value);
    }
    return std::string(reinterpret_cast<const char*>(archive.Data()), archive.GetLength());
}

ServiceHost::Delivery ServiceHost::DeliverFile(uint32_t componentId, const std::u16string& path) {
    State& s = *state_;
    Delivery d;
    IUpdateable* updatable = s.With([&]() -> IUpdateable* {
        auto it = s.updateables.find(componentId);
        if (it == s.updateables.end()) return nullptr;
        it->second->AddRef();
        return it->second;
    });
    s.Log("Update.Deliver " + Hex(componentId));
    if (updatable == nullptr) return d;
    TarvPtr<IUpdateable> held(updatable);
    d.accepted = updatable->Accepts(componentId, 1) == 0;
    // The file subscription it offers (each handed over with a reference).
    TarvPtr<IUpdateFileSubscription> subscription;
    {
        Tarv::List<ITarvInterface*> list;
        if (updatable->GetSubscriptions(&list) >= 0) {
            auto* it = list.Begin();
            if (it != nullptr && !it->IsEnd() && *it->Get() != nullptr) {
                ITarvInterface* given = *it->Get();
                subscription = TarvQuery<IUpdateFileSubscription>(given);
                given->Release();
            }
            if (it != nullptr) it->Release();
        }
    }
    TarvPtr<IUpdateMaster> master = TarvQuery<IUpdateMaster>(updatable);
    if (!subscription || !master) return d;
    d.subscriptionId = subscription->GetSubscriptionId();
    d.fileName = subscription->GetFileName() ? subscription->GetFileName() : u"";
    d.result = master->ApplyUpdate(d.subscriptionId, path.c_str(), &d.out);
    s.Log("Update.ApplyUpdate " + Hex(d.subscriptionId) + " -> " + Hex(static_cast<uint32_t>(d.result)));
    master->GetVersion(d.subscriptionId, d.version, &d.time);
    return d;
}

void ServiceHost::RaiseItemChanged(int32_t profile, uint32_t itemId) {
    NotifyWatchers(*state_, profile, itemId);
}

INotification* ServiceHost::NewNotification(uint32_t id) { return new Notification(*state_, id); }
void ServiceHost::SetInt(INotification* n, const char16_t* name, int32_t value) {
    NotificationValue v{kNotificationInt32, 4, &value};
    n->SetValue(name, &v);
}
void ServiceHost::SetText(INotification* n, const char16_t* name, const char16_t* text) {
    std::u16string t(text);
    NotificationValue v{kNotificationText, static_cast<uint32_t>((t.size() + 1) * 2),
                        const_cast<char16_t*>(t.c_str())};
    n->SetValue(name, &v);
}
void ServiceHost::BlockInGetId(bool block) {
    state_->With([&] { return state_->blockInGetId = block; });
}
void ServiceHost::Unblock() {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->unblockGeneration;
    state_->unblocked.notify_all();
}
int32_t ServiceHost::BlockedInGetId() const {
    return state_->With([&] { return state_->blockedInGetId; });
}
int32_t ServiceHost::NotificationIdReads() const {
    return state_->With([&] { return state_->idReads; });
}
std::vector<uint32_t> ServiceHost::Sent() const {
    return state_->With([&] { return state_->sent; });
}
std::vector<TarvResult> ServiceHost::Deliver(INotification* notification) {
    return DeliverTo(*state_, notification);
}

void ServiceHost::FireSystemEvent(uint32_t eventId) {
    auto handlers = state_->With([&] { return state_->handlers; });
    for (auto& [id, handler] : handlers) {
        if (id == eventId) handler->OnSystemEvent(eventId);
    }
}

void ServiceHost::AdvanceTime(uint32_t milliseconds) {
    State& s = *state_;
    auto due = s.With([&] {
        s.now += milliseconds;
        std::vector<State::Armed> fired;
        for (auto it = s.armed.begin(); it != s.armed.end();) {
            if (it->due <= s.now) {
                fired.push_back(*it);
                it = s.armed.erase(it);
            } else {
                ++it;
            }
        }
        return fired;
    });
    for (auto& armed : due) {
        s.Log("Timer.Fire " + Hex(armed.id));
        armed.sink->OnTimer(armed.id);
        armed.sink->Release();
    }
}
int32_t ServiceHost::ArmedTimers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->armed.size()); });
}

int32_t ServiceHost::Consumers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->consumers.size()); });
}
int32_t ServiceHost::Providers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->providers.size()); });
}
int32_t ServiceHost::SystemEventHandlers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->handlers.size()); });
}
int32_t ServiceHost::Configurables() const {
    return state_->With([&] {
        return static_cast<int32_t>(state_->configurables.size() + state_->registered.size());
    });
}
int32_t ServiceHost::Watchers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->watchers.size()); });
}

std::vector<std::string> ServiceHost::Unbalanced() const {
    State& s = *state_;
    return s.With([&] {
        std::vector<std::string> out;
        for (Tracked* t : s.live) {
            if (t->service && t->Count() != 1) {
                out.push_back(t->name + " count " + std::to_string(t->Count()));
            } else if (!t->service) {
                out.push_back(t->name + " still alive (count " + std::to_string(t->Count()) + ")");
            }
        }
        auto held = [&](size_t n, const char* what) {
            if (n) out.push_back(std::to_string(n) + " " + what + " still registered");
        };
        held(s.consumers.size(), "consumers");
        held(s.providers.size(), "providers");
        held(s.handlers.size(), "system-event handlers");
        held(s.configurables.size() + s.registered.size(), "configurables");
        held(s.watchers.size(), "watchers");
        held(s.updateables.size(), "update subscriptions");
        held(s.armed.size(), "armed timers");
        return out;
    });
}

}  // namespace standin
