// Simulated network configuration: components, their binding paths and the
// write lock; path changes take effect on Apply.
#include <map>

#include "com_object.h"
#include "tarv/platform/netcfg.h"
#include "tarv/sim/netcfg.h"

namespace sim {
namespace detail {
namespace {

struct NetState {
    struct Component {
        std::u16string id;
        std::vector<BindingPath> paths;
    };
    std::map<std::u16string, Component> components;
    std::u16string lockHolder;
    bool locked = false;
    uint32_t applied = 0;
};

NetState& Net() {
    static auto* state = new NetState;  // never destroyed, as the call log
    return *state;
}
const bool g_reset = OnReset([] { Net() = NetState(); });

struct NetCfgObject : ComObject {
    bool initialized = false;
    std::map<std::u16string, std::vector<bool>> pending;  // per component: path states not yet applied
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidINetCfg || iid == plat::kIidINetCfgLock;
    }
};

struct ComponentObject : ComObject {
    NetCfgObject* cfg;
    std::u16string key;
    ComponentObject(NetCfgObject* c, std::u16string k) : cfg(c), key(std::move(k)) { ++cfg->refs; }
    ~ComponentObject() override { plat::Release(static_cast<ComObject*>(cfg)); }
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidINetCfgComponentBindings;
    }
};

struct PathEnum : ComObject {
    ComponentObject* component;
    size_t at = 0;
    explicit PathEnum(ComponentObject* c) : component(c) { ++component->refs; }
    ~PathEnum() override { plat::Release(static_cast<ComObject*>(component)); }
    bool Implements(const plat::Guid& iid) const override { return iid == kIidIUnknown; }
};

struct PathObject : ComObject {
    ComponentObject* component;
    size_t index;
    PathObject(ComponentObject* c, size_t i) : component(c), index(i) { ++component->refs; }
    ~PathObject() override { plat::Release(static_cast<ComObject*>(component)); }
    bool Implements(const plat::Guid& iid) const override { return iid == kIidIUnknown; }
};

std::vector<bool>& Pending(NetCfgObject* cfg, const std::u16string& key) {
    auto it = cfg->pending.find(key);
    if (it == cfg->pending.end()) {
        std::vector<bool> states;
        for (const BindingPath& p : Net().components[key].paths) states.push_back(p.enabled);
        it = cfg->pending.emplace(key, states).first;
    }
    return it->second;
}

const bool g_class = RegisterComClass(plat::kClsidCNetCfg, []() -> ComObject* { return new NetCfgObject; });

}  // namespace
}  // namespace detail

using namespace detail;

void AddNetComponent(const std::u16string& id, std::vector<BindingPath> paths) {
    Net().components[Lower(id)] = NetState::Component{id, std::move(paths)};
}
std::vector<BindingPath> NetPaths(const std::u16string& id) {
    auto it = Net().components.find(Lower(id));
    return it == Net().components.end() ? std::vector<BindingPath>{} : it->second.paths;
}
void SetNetWriteLockHolder(const std::u16string& holder) { Net().lockHolder = holder; }
bool NetWriteLocked() { return Net().locked; }
uint32_t NetApplied() { return Net().applied; }

}  // namespace sim

namespace plat {
using namespace sim::detail;
using sim::BindingPath;

namespace {
NetCfgObject* N(void* p) { return ComAs<NetCfgObject>(p); }
}  // namespace

HResult NetCfgInitialize(NetCfg* cfg) {
    SIM_COM_METHOD("INetCfg::Initialize", "");
    N(cfg)->initialized = true;
    return 0;
}
HResult NetCfgUninitialize(NetCfg* cfg) {
    SIM_COM_METHOD("INetCfg::Uninitialize", "");
    N(cfg)->initialized = false;
    N(cfg)->pending.clear();
    return 0;
}
HResult NetCfgApply(NetCfg* cfg) {
    SIM_COM_METHOD("INetCfg::Apply", "");
    NetCfgObject* n = N(cfg);
    if (!Net().locked) return kNetcfgENoWriteLock;
    for (auto& [key, states] : n->pending) {
        auto& paths = Net().components[key].paths;
        for (size_t i = 0; i < paths.size() && i < states.size(); ++i) paths[i].enabled = states[i];
    }
    n->pending.clear();
    ++Net().applied;
    return 0;
}
HResult NetCfgCancel(NetCfg* cfg) {
    SIM_COM_METHOD("INetCfg::Cancel", "");
    N(cfg)->pending.clear();
    return 0;
}
HResult NetCfgFindComponent(NetCfg* cfg, const char16_t* infId, NetCfgComponent** out) {
    *out = nullptr;
    SIM_COM_METHOD("INetCfg::FindComponent", Utf8(infId));
    if (!N(cfg)->initialized) return static_cast<HResult>(0x8000FFFFu);  // E_UNEXPECTED: not initialised
    std::u16string key = Lower(infId);
    if (!Net().components.count(key)) return kSFalse;
    *out = reinterpret_cast<NetCfgComponent*>(static_cast<ComObject*>(new ComponentObject(N(cfg), key)));
    return 0;
}
HResult NetCfgAcquireWriteLock(NetCfgLock* lock, uint32_t timeoutMs, const char16_t* client, char16_t** holder) {
    *holder = nullptr;
    SIM_COM_METHOD("INetCfgLock::AcquireWriteLock", std::to_string(timeoutMs) + " " + Utf8(client));
    if (!Net().lockHolder.empty()) {
        *holder = TaskString(Net().lockHolder);
        return kSFalse;
    }
    if (Net().locked) {
        *holder = TaskString(client);
        return kSFalse;
    }
    Net().locked = true;
    return 0;
}
HResult NetCfgReleaseWriteLock(NetCfgLock* lock) {
    SIM_COM_METHOD("INetCfgLock::ReleaseWriteLock", "");
    Net().locked = false;
    return 0;
}
HResult NetCfgEnumBindingPaths(NetCfgComponentBindings* b, uint32_t flags, EnumNetCfgBindingPath** out) {
    *out = nullptr;
    SIM_COM_METHOD("EnumBindingPaths", std::to_string(flags));
    auto* e = new PathEnum(ComAs<ComponentObject>(b));
    *out = reinterpret_cast<EnumNetCfgBindingPath*>(static_cast<ComObject*>(e));
    return 0;
}
HResult NetCfgEnumReset(EnumNetCfgBindingPath* e) {
    SIM_COM_METHOD("IEnumNetCfgBindingPath::Reset", "");
    ComAs<PathEnum>(e)->at = 0;
    return 0;
}
HResult NetCfgEnumNext(EnumNetCfgBindingPath* en, NetCfgBindingPath** path) {
    *path = nullptr;
    SIM_COM_METHOD("IEnumNetCfgBindingPath::Next", "");
    PathEnum* e = ComAs<PathEnum>(en);
    if (e->at >= Net().components[e->component->key].paths.size()) return kSFalse;
    *path = reinterpret_cast<NetCfgBindingPath*>(static_cast<ComObject*>(new PathObject(e->component, e->at++)));
    return 0;
}
HResult NetCfgPathGetToken(NetCfgBindingPath* p, char16_t** token) {
    *token = nullptr;
    SIM_COM_METHOD("GetPathToken", "");
    PathObject* o = ComAs<PathObject>(p);
    *token = TaskString(u"path" + std::u16string(1, static_cast<char16_t>(u'0' + o->index % 10)));
    return 0;
}
HResult NetCfgPathIsEnabled(NetCfgBindingPath* p) {
    PathObject* o = ComAs<PathObject>(p);
    Call("IsEnabled", std::to_string(o->index));
    if (!ComInitialized()) return kCoENotInitialized;
    const BindingPath& bp = Net().components[o->component->key].paths[o->index];
    if (bp.isEnabledError) return bp.isEnabledError;
    return Pending(o->component->cfg, o->component->key)[o->index] ? kSOk : kSFalse;
}
HResult NetCfgPathEnable(NetCfgBindingPath* p, bool enable) {
    PathObject* o = ComAs<PathObject>(p);
    Call("Enable", std::to_string(o->index) + " " + std::to_string(enable));
    if (!ComInitialized()) return kCoENotInitialized;
    const BindingPath& bp = Net().components[o->component->key].paths[o->index];
    if (bp.enableError) return bp.enableError;
    Pending(o->component->cfg, o->component->key)[o->index] = enable;
    return 0;
}

}  // namespace plat
