// The stand-in's configuration service: the store of values by profile and
// item, transactions, counted query results, the routing of items to the
// guests' configurables, change callbacks, the subscription and registry,
// and the host's own configurables and stores of a component.
#include <algorithm>
#include <set>
#include <utility>

#include <tarv/agent/components.h>
#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/platform/file.h>
#include <tarv/platform/owners.h>

#include "host_state.h"

namespace standin {

namespace {

uint32_t ComponentOf(uint32_t itemId) {
    // The configuration manager's block holds three components: global,
    // constants from 0x700 and interface from 0x800 (to 0x9FF).
    if ((itemId & ~0xFFFu) == COMPONENT_CONFIG_GLOBAL) {
        const uint32_t low = itemId & 0xFFFu;
        return low >= 0x800u   ? COMPONENT_CONFIG_INTERFACE
               : low >= 0x700u ? COMPONENT_CONFIG_CONSTANTS
                               : COMPONENT_CONFIG_GLOBAL;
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
        if (s.Log("Configurable.SetValue " + std::to_string(profile) + " " + Hex(itemId))) {
            c->Release();
            return TARV_E_FAIL;
        }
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
        if (s.Log("Transport.BeginTransaction " + std::to_string(profile))) return TARV_E_FAIL;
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
        if (s.Log("Transport.Write " + std::to_string(profile) + " " + Hex(itemId))) return TARV_E_FAIL;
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
        if (s.Log("Transport.Query " + std::to_string(profile) + " " + Hex(itemId))) return TARV_E_FAIL;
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
class Subscription final : public Object<IConfigSubscription> {
public:
    explicit Subscription(State& s) : Object(s, "IConfigSubscription", true) {}
    TarvResult RegisterConfigurable(uint32_t componentId, IConfigurable* c) override {
        if (s.Log("Subscription.RegisterConfigurable " + Hex(componentId))) return TARV_E_FAIL;
        return RegisterIn(s, s.configurables, componentId, c,
                          s.With([&] { return s.registerConfigurableResult; }));
    }
    TarvResult UnregisterConfigurable(uint32_t componentId) override {
        s.Log("Subscription.UnregisterConfigurable " + Hex(componentId));
        return UnregisterIn(s, s.configurables, componentId);
    }
    TarvResult RegisterConcerned(uint32_t componentId, IItemConfigConcerned* w) override {
        if (s.Log("Subscription.RegisterConcerned " + Hex(componentId))) return TARV_E_FAIL;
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
        if (s.Log("Registry.RegisterConfigurable")) return TARV_E_FAIL;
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
        if (s.Log("Registry.AddItem " + Hex(itemId))) return TARV_E_FAIL;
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
        if (s.Log("HostConfigurable.SetValue " + std::to_string(profile) + " " + Hex(itemId))) {
            return TARV_E_FAIL;
        }
        Store(s, profile, itemId, v);
        return 0;
    }
    TarvResult GetValue(int32_t profile, uint32_t itemId, ITarvSerializable* out) override {
        if (s.Log("HostConfigurable.GetValue " + std::to_string(profile) + " " + Hex(itemId))) {
            return TARV_E_FAIL;
        }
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
        if (s.Log("Store.SetValue " + std::to_string(profile) + " " + Hex(itemId))) return TARV_E_FAIL;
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
        if (s.Log("ConfigService.GetRegistry")) return nullptr;
        registry_->AddRef();
        return registry_;
    }
    IConfigTransport* GetTransport() override {
        if (s.Log("ConfigService.GetTransport")) return nullptr;
        transport_->AddRef();
        return transport_;
    }
    ITarvInterface* GetAuxiliary() override {
        auxiliary_->AddRef();
        return auxiliary_;
    }
    ITarvInterface* OpenContainer(uint32_t componentId, uint32_t kind, ITarvFactory*) override {
        if (s.Log("ConfigService.OpenContainer " + Hex(componentId) + " " + std::to_string(kind))) {
            return nullptr;
        }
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

}  // namespace

void InstallConfiguration(State& s) {
    auto* registry = new Registry(s);
    auto* transport = new Transport(s);
    auto* service = new ConfigService(s, registry, transport);
    s.Offer(IConfigService::kIid, static_cast<IConfigService*>(service), ByQuery::WhenOffered,
            COMPONENT_HOST_SERVICES);
    s.Offer(IConfigSubscription::kIid, new Subscription(s), ByQuery::WhenOffered, 0);
    s.Offer(IConfigTransport::kIid, transport, ByQuery::WhenOffered, COMPONENT_HOST_SERVICES);
    // Reached through the configuration service only.
    s.Offer(IConfigRegistry::kIid, registry, ByQuery::No, 0);
    s.teardown.push_back([&s, service] {
        for (auto* c : s.Take(s.registered)) c->Release();
        for (auto& [component, c] : s.Take(s.configurables)) c->Release();
        for (auto& [component, w] : s.Take(s.watchers)) w->Release();
        service->Shutdown();
    });
}

// ---- facade ---------------------------------------------------------------------

void ServiceHost::SetSubscriptionResults(TarvResult registerConfigurable,
                                         TarvResult registerConcerned) {
    state_->With([&] {
        state_->registerConfigurableResult = registerConfigurable;
        state_->registerConcernedResult = registerConcerned;
        return 0;
    });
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
void ServiceHost::RaiseItemChanged(int32_t profile, uint32_t itemId) {
    NotifyWatchers(*state_, profile, itemId);
}
int32_t ServiceHost::Configurables() const {
    return state_->With([&] {
        return static_cast<int32_t>(state_->configurables.size() + state_->registered.size());
    });
}
int32_t ServiceHost::Watchers() const {
    return state_->With([&] { return static_cast<int32_t>(state_->watchers.size()); });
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

}  // namespace standin
