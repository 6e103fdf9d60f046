// Simulated COM runtime, VSS and network configuration.
#include <algorithm>
#include <cstring>

#include "sa_internal.h"
#include "tarv/platform/com.h"
#include "tarv/platform/netcfg.h"
#include "tarv/platform/vss.h"

namespace sim {
namespace detail {
namespace {

constexpr plat::Guid kIidIUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr plat::HResult kCoENotInitialized = static_cast<plat::HResult>(0x800401F0u);
constexpr plat::HResult kRpcETooLate = static_cast<plat::HResult>(0x80010119u);
constexpr plat::HResult kEInvalidArg = static_cast<plat::HResult>(0x80070057u);

// All state shared by the COM, VSS and network calls. Its members' initial values are the reset
// state, because ResetCom assigns a fresh ComState over it; a new field needs a suitable default
// here.
struct ComState {
    int32_t depth = 0;
    bool multithreaded = false;
    bool securitySet = false;
    int32_t liveObjects = 0;
    // Blocks handed out by TaskString and not yet freed. The set holds raw pointers and does not
    // free them itself.
    std::set<char16_t*> taskBlocks;
    bool coordinator = false;
    std::vector<Snapshot> snapshots;
    // Read at two moments: VssDoSnapshotSet uses it to decide whether snapshots appear, and
    // VssAsyncQueryStatus reports whatever it holds at that time.
    plat::HResult asyncStatus = plat::kVssSAsyncFinished;
    // Used up by the next VssStartSnapshotSet, after which generated ids resume.
    std::optional<plat::Guid> nextSet;
    uint32_t setCounter = 0;
    uint32_t shadowCounter = 0;
    uint32_t deviceCounter = 0;
    int32_t propsOutstanding = 0;
    std::map<std::u16string, int64_t> diffArea;
    struct Component {
        // Keeps the spelling given to AddNetComponent, while the map key is the lower-case form
        // used for lookups.
        std::u16string id;
        std::vector<BindingPath> paths;
    };
    std::map<std::u16string, Component> components;
    // A non-empty name stands for another program holding the write lock, and each acquire is
    // refused while it is set. It is separate from locked, which records a lock taken through this
    // API.
    std::u16string lockHolder;
    bool locked = false;
    uint32_t applied = 0;
};

// The digits are plain ASCII, so widening char by char gives the right UTF-16 text.
std::u16string Decimal16(uint32_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

ComState& C() {
    static ComState* state = new ComState;  // never destroyed, as the kernel
    return *state;
}

// Returns from the enclosing function when Call yields a value, so it fits functions that return
// an HResult. Out parameters must be cleared before it. It expands to an if without braces, so an
// else must not follow it.
#define SIM_FAIL(op, detail)                                  \
    if (auto f_ = Call(op, detail)) return static_cast<plat::HResult>(*f_)

// --- VSS objects ---------------------------------------------------------
struct Async : ComObject {
    bool Implements(const plat::Guid& iid) const override { return iid == kIidIUnknown; }
};

// Holds a copy of the snapshot list taken when the query ran, so deleting snapshots during a walk
// neither shifts nor invalidates it.
struct Enum : ComObject {
    std::vector<Snapshot> items;
    size_t at = 0;
    bool Implements(const plat::Guid& iid) const override { return iid == kIidIUnknown; }
};

// One backup session. VssInitializeForBackup sets initialized, which the context and state calls
// require; VssStartSnapshotSet sets inSet, which adding volumes and taking the set require.
struct Backup : ComObject {
    bool initialized = false;
    bool inSet = false;
    plat::Guid set{};
    std::vector<std::u16string> volumes;
    bool Implements(const plat::Guid& iid) const override { return iid == kIidIUnknown; }
};

struct DiffMgmt : ComObject {
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidIVssDifferentialSoftwareSnapshotMgmt;
    }
};

struct SnapshotMgmt : ComObject {
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidIVssSnapshotMgmt;
    }
};

// --- network configuration objects ---------------------------------------
struct NetCfgObject : ComObject {
    bool initialized = false;
    // A component gets an entry when Pending first touches it. Edits stay private to this object
    // until NetCfgApply, and cancel or uninitialise drops them.
    std::map<std::u16string, std::vector<bool>> pending;  // per component: path states not yet applied
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidINetCfg || iid == plat::kIidINetCfgLock;
    }
};

struct ComponentObject : ComObject {
    NetCfgObject* cfg;
    std::u16string key;
    // Takes a reference on the configuration object, released in the destructor. Paths and
    // enumerators do the same with their component, so a path still held keeps the whole chain up
    // to the configuration object alive, along with its pending edits.
    ComponentObject(NetCfgObject* c, std::u16string k) : cfg(c), key(std::move(k)) { ++cfg->refs; }
    // Release takes a void pointer and treats it as a ComObject, so the cast to that base has to
    // be made here, while the real type is known.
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

// Returns this object's working copy of a component's path states, seeding it from the shared
// state on first use. With paths on, off, enabling the second makes the copy on, on, while C()
// still says on, off. Later changes to the shared state do not reach the copy until it is cleared.
std::vector<bool>& Pending(NetCfgObject* cfg, const std::u16string& key) {
    auto it = cfg->pending.find(key);
    if (it == cfg->pending.end()) {
        std::vector<bool> states;
        for (const BindingPath& p : C().components[key].paths) states.push_back(p.enabled);
        it = cfg->pending.emplace(key, states).first;
    }
    return it->second;
}

plat::HResult TARV_WINAPI CreateBackup(plat::VssBackupComponents** out) {
    *out = nullptr;
    SIM_FAIL("CreateVssBackupComponents", "");
    *out = reinterpret_cast<plat::VssBackupComponents*>(static_cast<ComObject*>(new Backup));
    return 0;
}

// Gives back what VssEnumNext handed out. The six strings are freed and nulled one by one; a
// string that was never set is null, which CoTaskMemFree ignores. The structure itself belongs to
// the caller.
void TARV_WINAPI FreeProps(plat::VssSnapshotProp* prop) {
    Call("VssFreeSnapshotProperties");
    for (char16_t** s : {&prop->snapshotDeviceObject, &prop->originalVolumeName, &prop->originatingMachine,
                         &prop->serviceMachine, &prop->exposedName, &prop->exposedPath}) {
        plat::CoTaskMemFree(*s);
        *s = nullptr;
    }
    // Pairs with the increment in VssEnumNext, so a non-zero count shows properties that were
    // fetched but not freed.
    --C().propsOutstanding;
}

}  // namespace

// Every simulated object passes through this constructor and destructor, so derived types need no
// counting of their own.
ComObject::ComObject() { ++C().liveObjects; }
ComObject::~ComObject() { --C().liveObjects; }

// Allocates one unit more than the text for the terminator, so "abc" takes four. The caller owns
// the block and must return it through CoTaskMemFree, which also takes it off the books.
char16_t* TaskString(std::u16string_view text) {
    auto* p = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    C().taskBlocks.insert(p);
    return p;
}

void ResetCom() {
    // Objects a test left behind are its own leak; the counts start afresh.
    for (char16_t* p : C().taskBlocks) delete[] p;
    C() = ComState();
}

}  // namespace detail

using namespace detail;

int32_t ComInitDepth() { return C().depth; }
int32_t LiveComObjects() { return C().liveObjects; }
int32_t LiveTaskMemory() { return static_cast<int32_t>(C().taskBlocks.size()); }

// Publishes a simulated vssapi.dll with the chosen export names, so a test can decide which
// spellings a lookup finds. An empty list means the three defaults.
void InstallVssApi(std::vector<std::string> exportNames) {
    if (exportNames.empty())
        exportNames = {"CreateVssBackupComponentsInternal", "VssFreeSnapshotPropertiesInternal",
                       "VssFreeSnapshotProperties"};
    Exports exports;
    for (const std::string& name : exportNames) {
        // Matches by substring, so a name with or without the Internal suffix leads to the same
        // function. A name that matches neither pattern is not exported.
        if (name.find("CreateVssBackupComponents") != std::string::npos)
            exports[name] = reinterpret_cast<void*>(&CreateBackup);
        else if (name.find("VssFreeSnapshotProperties") != std::string::npos)
            exports[name] = reinterpret_cast<void*>(&FreeProps);
    }
    RegisterModule(SystemDirectory() + u"\\vssapi.dll", std::move(exports));
}
void RegisterVssCoordinator() { C().coordinator = true; }
void AddSnapshot(Snapshot s) { C().snapshots.push_back(std::move(s)); }
std::vector<Snapshot> Snapshots() { return C().snapshots; }
void SetAsyncStatus(plat::HResult status) { C().asyncStatus = status; }
void SetNextSnapshotSetId(const plat::Guid& id) { C().nextSet = id; }
int32_t SnapshotPropsOutstanding() { return C().propsOutstanding; }
// Tells a volume whose maximum was never set, nullopt, from one set to any number, including zero.
std::optional<int64_t> DiffAreaMaximum(const std::u16string& root) {
    auto it = C().diffArea.find(Lower(root));
    if (it == C().diffArea.end()) return std::nullopt;
    return it->second;
}

// Adding the same id again, in whatever case, replaces the component and its paths.
void AddNetComponent(const std::u16string& id, std::vector<BindingPath> paths) {
    C().components[Lower(id)] = ComState::Component{id, std::move(paths)};
}
// Shows the applied state: edits still pending in a configuration object do not appear here.
std::vector<BindingPath> NetPaths(const std::u16string& id) {
    auto it = C().components.find(Lower(id));
    return it == C().components.end() ? std::vector<BindingPath>{} : it->second.paths;
}
void SetNetWriteLockHolder(const std::u16string& holder) { C().lockHolder = holder; }
bool NetWriteLocked() { return C().locked; }
uint32_t NetApplied() { return C().applied; }

}  // namespace sim

namespace plat {
using namespace sim::detail;
using sim::Snapshot;
using sim::BindingPath;

// --- COM runtime -----------------------------------------------------------
namespace {
HResult Init(bool multithreaded, const char* op) {
    SIM_FAIL(op, "");
    ComState& c = C();
    // A different mode is refused while initialised, and the depth is left alone, so such a call
    // must not be matched with CoUninitialize. Once the depth is back to zero either mode may be
    // chosen.
    if (c.depth > 0 && c.multithreaded != multithreaded) return kRpcChangedMode;
    c.multithreaded = multithreaded;
    // The first call gives kSOk and depth 1, a second in the same mode kSFalse and depth 2. Both
    // count and both need their own CoUninitialize.
    return c.depth++ == 0 ? kSOk : kSFalse;
}
}  // namespace

HResult CoInitialize() { return Init(false, "CoInitialize"); }
HResult CoInitializeEx(uint32_t coinit) {
    // Without the apartment flag the mode is multithreaded, so a coinit of 0 conflicts with an
    // earlier CoInitialize.
    return Init((coinit & kCoinitApartmentThreaded) == 0, "CoInitializeEx");
}
void CoUninitialize() {
    Call("CoUninitialize");
    // Surplus calls stop at zero, so they cannot cancel out a later initialise.
    if (C().depth > 0) --C().depth;
}
HResult CoInitializeSecurity(int32_t authnServices, uint32_t authnLevel, uint32_t impLevel, uint32_t capabilities) {
    SIM_FAIL("CoInitializeSecurity", std::to_string(authnServices) + " " + std::to_string(authnLevel) + " " +
                                         std::to_string(impLevel) + " " + std::to_string(capabilities));
    if (C().depth == 0) return kCoENotInitialized;
    // Works once: the flag survives CoUninitialize and is cleared by ResetCom.
    if (C().securitySet) return kRpcETooLate;
    C().securitySet = true;
    return 0;
}
HResult CoCreateInstance(const Guid& clsid, uint32_t clsctx, const Guid& iid, void** out) {
    *out = nullptr;
    SIM_FAIL("CoCreateInstance", GuidText(clsid));
    if (C().depth == 0) return kCoENotInitialized;
    ComObject* object = nullptr;
    // The snapshot class depends on RegisterVssCoordinator having run; before that it ends in
    // kClassNotRegistered, like an unknown class.
    if (clsid == kClsidVssSnapshotMgmt && C().coordinator) object = new SnapshotMgmt;
    else if (clsid == kClsidCNetCfg) object = new NetCfgObject;
    else return kClassNotRegistered;
    if (!object->Implements(iid)) {
        // Nobody else has seen the object yet, so it is deleted directly, which also takes it back
        // out of the live count.
        delete object;
        return kENoInterface;
    }
    *out = object;
    return 0;
}
void CoTaskMemFree(void* p) {
    if (p == nullptr) return;
    auto* s = static_cast<char16_t*>(p);
    // The block is deleted only if it was on record, so a pointer that did not come from
    // TaskString is ignored.
    if (C().taskBlocks.erase(s)) delete[] s;
}
HResult QueryInterface(void* object, const Guid& iid, void** out) {
    *out = nullptr;
    SIM_FAIL("QueryInterface", GuidText(iid));
    ComObject* o = Com(object);
    if (!o->Implements(iid)) return kENoInterface;
    // The same object serves each interface it implements, so the new pointer equals the old one
    // and needs a Release of its own.
    ++o->refs;
    *out = o;
    return 0;
}
uint32_t Release(void* object) {
    ComObject* o = Com(object);
    // The count is saved before the delete, since the object may not be read afterwards. Deleting
    // a path or component releases its parent in turn, which can free the whole chain.
    int32_t left = --o->refs;
    if (left == 0) delete o;
    return static_cast<uint32_t>(left);
}

// --- VSS -----------------------------------------------------------------
namespace {
Backup* B(VssBackupComponents* bc) { return ComAs<Backup>(bc); }
}  // namespace

HResult VssInitializeForBackup(VssBackupComponents* bc) {
    SIM_FAIL("InitializeForBackup", "");
    B(bc)->initialized = true;
    return 0;
}
HResult VssSetContext(VssBackupComponents* bc, int32_t context) {
    SIM_FAIL("SetContext", std::to_string(context));
    return B(bc)->initialized ? 0 : kVssEBadState;
}
HResult VssSetBackupState(VssBackupComponents* bc, bool selectComponents, bool bootable, int32_t backupType,
                          bool partial) {
    SIM_FAIL("SetBackupState", std::to_string(selectComponents) + " " + std::to_string(bootable) + " " +
                                   std::to_string(backupType) + " " + std::to_string(partial));
    return B(bc)->initialized ? 0 : kVssEBadState;
}
HResult VssStartSnapshotSet(VssBackupComponents* bc, Guid* setId) {
    SIM_FAIL("StartSnapshotSet", "");
    ComState& c = C();
    // Generated ids differ in the first field: 0x5E7A0001, then 0x5E7A0002. An id preset by
    // SetNextSnapshotSetId takes precedence and does not advance the counter.
    Guid g = c.nextSet ? *c.nextSet : Guid{0x5E7A0000u + ++c.setCounter, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    c.nextSet.reset();
    B(bc)->set = g;
    B(bc)->inSet = true;
    *setId = g;
    return 0;
}
HResult VssAddToSnapshotSet(VssBackupComponents* bc, const char16_t* volume, const Guid& provider, Guid* snapshotId) {
    SIM_FAIL("AddToSnapshotSet", Utf8(volume) + " " + GuidText(provider));
    if (!B(bc)->inSet) return kVssEBadState;
    B(bc)->volumes.push_back(volume);
    *snapshotId = Guid{++C().shadowCounter, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return 0;
}
HResult VssDoSnapshotSet(VssBackupComponents* bc, VssAsync** async) {
    *async = nullptr;
    SIM_FAIL("DoSnapshotSet", "");
    Backup* b = B(bc);
    if (!b->inSet) return kVssEBadState;
    // With any other status no snapshot is recorded, yet the call still returns 0 and an async
    // object. The caller learns of the failure from VssAsyncQueryStatus, not from this result.
    if (C().asyncStatus == kVssSAsyncFinished) {
        for (const std::u16string& root : b->volumes) {
            Snapshot s;
            s.setId = b->set;
            s.deviceObject = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" +
                             Decimal16(++C().deviceCounter);
            s.originalVolume = VolumeNameOf(root);
            C().snapshots.push_back(s);
        }
    }
    *async = reinterpret_cast<VssAsync*>(static_cast<ComObject*>(new Async));
    return 0;
}
HResult VssAsyncWait(VssAsync* async, uint32_t milliseconds) {
    SIM_FAIL("IVssAsync::Wait", std::to_string(milliseconds));
    // Returns at once whatever the timeout; the outcome comes from VssAsyncQueryStatus.
    return 0;
}
HResult VssAsyncQueryStatus(VssAsync* async, HResult* status) {
    SIM_FAIL("IVssAsync::QueryStatus", "");
    *status = C().asyncStatus;
    return 0;
}
HResult VssQuery(VssBackupComponents* bc, const Guid& queriedId, int32_t queriedType, int32_t returnedType,
                 VssEnumObject** out) {
    *out = nullptr;
    SIM_FAIL("Query", GuidText(queriedId) + " " + std::to_string(queriedType) + " " + std::to_string(returnedType));
    auto* e = new Enum;
    // The id and types go into the call log but do not filter: each query lists every snapshot.
    e->items = C().snapshots;
    *out = reinterpret_cast<VssEnumObject*>(static_cast<ComObject*>(e));
    return 0;
}
HResult VssEnumNext(VssEnumObject* en, uint32_t count, VssObjectProp* props, uint32_t* fetched) {
    *fetched = 0;
    SIM_FAIL("IVssEnumObject::Next", "");
    Enum* e = ComAs<Enum>(en);
    // The end is kSFalse with *fetched at 0 and props untouched. As kSFalse is a success code,
    // callers must test *fetched or the exact result.
    if (e->at >= e->items.size()) return kSFalse;
    // Delivers one snapshot per call, even if count asks for more, and moves the cursor on.
    const Snapshot& s = e->items[e->at++];
    // Clears the strings first, so those a snapshot lacks stay null and can be passed to the free
    // function as they are.
    std::memset(props, 0, sizeof *props);
    props->type = kVssObjectSnapshot;
    props->snap.snapshotSetId = s.setId;
    props->snap.snapshotsCount = 1;
    if (s.deviceObject) props->snap.snapshotDeviceObject = TaskString(*s.deviceObject);
    if (s.originalVolume) props->snap.originalVolumeName = TaskString(*s.originalVolume);
    props->snap.providerId = kVssSoftwareProviderId;
    ++C().propsOutstanding;
    *fetched = 1;
    return 0;
}
HResult VssDeleteSnapshots(VssBackupComponents* bc, const Guid& sourceId, int32_t sourceType, bool force,
                           int32_t* deleted, Guid* nonDeleted) {
    *deleted = 0;
    SIM_FAIL("DeleteSnapshots", GuidText(sourceId) + " " + std::to_string(sourceType) + " " + std::to_string(force));
    if (sourceType != kVssObjectSnapshotSet) return kEInvalidArg;
    auto& all = C().snapshots;
    size_t before = all.size();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Snapshot& s) { return s.setId == sourceId; }),
              all.end());
    *deleted = static_cast<int32_t>(before - all.size());
    return *deleted ? 0 : kVssEObjectNotFound;
}
HResult VssGetProviderMgmtInterface(VssSnapshotMgmt* mgmt, const Guid& providerId, const Guid& iid, void** out) {
    *out = nullptr;
    SIM_FAIL("GetProviderMgmtInterface", GuidText(providerId));
    if (!(providerId == kVssSoftwareProviderId)) return kVssEObjectNotFound;
    if (!(iid == kIidIVssDifferentialSoftwareSnapshotMgmt)) return kENoInterface;
    *out = static_cast<ComObject*>(new DiffMgmt);
    return 0;
}
HResult VssChangeDiffAreaMaximumSize(VssDifferentialSoftwareSnapshotMgmt* diff, const char16_t* volume,
                                     const char16_t* diffAreaVolume, int64_t maximum) {
    SIM_FAIL("ChangeDiffAreaMaximumSize", Utf8(volume) + " " + Utf8(diffAreaVolume) + " " + std::to_string(maximum));
    // Keyed by the lower-case volume, as DiffAreaMaximum reads it. A repeated call overwrites the
    // earlier maximum.
    C().diffArea[Lower(volume)] = maximum;
    return 0;
}

// --- network configuration -------------------------------------------------
namespace {
NetCfgObject* N(void* p) { return ComAs<NetCfgObject>(p); }
}  // namespace

HResult NetCfgInitialize(NetCfg* cfg) {
    SIM_FAIL("INetCfg::Initialize", "");
    N(cfg)->initialized = true;
    return 0;
}
HResult NetCfgUninitialize(NetCfg* cfg) {
    SIM_FAIL("INetCfg::Uninitialize", "");
    N(cfg)->initialized = false;
    N(cfg)->pending.clear();
    return 0;
}
HResult NetCfgApply(NetCfg* cfg) {
    SIM_FAIL("INetCfg::Apply", "");
    NetCfgObject* n = N(cfg);
    // The lock is global rather than tied to this object. Without it the pending edits are kept,
    // so the caller can take the lock and apply again.
    if (!C().locked) return kNetcfgENoWriteLock;
    for (auto& [key, states] : n->pending) {
        auto& paths = C().components[key].paths;
        // Bounded by both sizes, because AddNetComponent may have replaced the path list since the
        // working copy was made.
        for (size_t i = 0; i < paths.size() && i < states.size(); ++i) paths[i].enabled = states[i];
    }
    n->pending.clear();
    // Counts successful applies, including those with nothing pending.
    ++C().applied;
    return 0;
}
HResult NetCfgCancel(NetCfg* cfg) {
    SIM_FAIL("INetCfg::Cancel", "");
    N(cfg)->pending.clear();
    return 0;
}
HResult NetCfgFindComponent(NetCfg* cfg, const char16_t* infId, NetCfgComponent** out) {
    *out = nullptr;
    SIM_FAIL("INetCfg::FindComponent", Utf8(infId));
    if (!N(cfg)->initialized) return static_cast<HResult>(0x8000FFFFu);  // E_UNEXPECTED: not initialised
    std::u16string key = Lower(infId);
    // An unknown component is kSFalse with a null *out, so a test for success alone is not enough
    // before using the pointer.
    if (!C().components.count(key)) return kSFalse;
    *out = reinterpret_cast<NetCfgComponent*>(static_cast<ComObject*>(new ComponentObject(N(cfg), key)));
    return 0;
}
HResult NetCfgAcquireWriteLock(NetCfgLock* lock, uint32_t timeoutMs, const char16_t* client, char16_t** holder) {
    *holder = nullptr;
    SIM_FAIL("INetCfgLock::AcquireWriteLock", std::to_string(timeoutMs) + " " + Utf8(client));
    // Refusals come at once, whatever the timeout. *holder is then task memory which the caller
    // must free; on success it stays null.
    if (!C().lockHolder.empty()) {
        *holder = TaskString(C().lockHolder);
        return kSFalse;
    }
    if (C().locked) {
        *holder = TaskString(client);
        return kSFalse;
    }
    C().locked = true;
    return 0;
}
HResult NetCfgReleaseWriteLock(NetCfgLock* lock) {
    SIM_FAIL("INetCfgLock::ReleaseWriteLock", "");
    // Leaves lockHolder alone: a lock simulated as held by another program cannot be released from
    // here.
    C().locked = false;
    return 0;
}
HResult NetCfgEnumBindingPaths(NetCfgComponentBindings* b, uint32_t flags, EnumNetCfgBindingPath** out) {
    *out = nullptr;
    SIM_FAIL("EnumBindingPaths", std::to_string(flags));
    auto* e = new PathEnum(ComAs<ComponentObject>(b));
    *out = reinterpret_cast<EnumNetCfgBindingPath*>(static_cast<ComObject*>(e));
    return 0;
}
HResult NetCfgEnumReset(EnumNetCfgBindingPath* e) {
    SIM_FAIL("IEnumNetCfgBindingPath::Reset", "");
    ComAs<PathEnum>(e)->at = 0;
    return 0;
}
HResult NetCfgEnumNext(EnumNetCfgBindingPath* en, NetCfgBindingPath** path) {
    *path = nullptr;
    SIM_FAIL("IEnumNetCfgBindingPath::Next", "");
    PathEnum* e = ComAs<PathEnum>(en);
    if (e->at >= C().components[e->component->key].paths.size()) return kSFalse;
    *path = reinterpret_cast<NetCfgBindingPath*>(static_cast<ComObject*>(new PathObject(e->component, e->at++)));
    return 0;
}
HResult NetCfgPathGetToken(NetCfgBindingPath* p, char16_t** token) {
    *token = nullptr;
    SIM_FAIL("GetPathToken", "");
    PathObject* o = ComAs<PathObject>(p);
    *token = TaskString(u"path" + std::u16string(1, static_cast<char16_t>(u'0' + o->index % 10)));
    return 0;
}
HResult NetCfgPathIsEnabled(NetCfgBindingPath* p) {
    PathObject* o = ComAs<PathObject>(p);
    // The result of Call is not used, so this only logs; a failure is set up through the path's
    // isEnabledError instead.
    Call("IsEnabled", std::to_string(o->index));
    const BindingPath& bp = C().components[o->component->key].paths[o->index];
    if (bp.isEnabledError) return bp.isEnabledError;
    // Answers from the working copy, so an edit made through the same configuration object is
    // visible before it is applied. Even this read seeds the copy.
    return Pending(o->component->cfg, o->component->key)[o->index] ? kSOk : kSFalse;
}
HResult NetCfgPathEnable(NetCfgBindingPath* p, bool enable) {
    PathObject* o = ComAs<PathObject>(p);
    Call("Enable", std::to_string(o->index) + " " + std::to_string(enable));
    const BindingPath& bp = C().components[o->component->key].paths[o->index];
    if (bp.enableError) return bp.enableError;
    // Changes the working copy alone; NetCfgApply makes it effective. A path with enableError
    // returns earlier and leaves the copy as it was.
    Pending(o->component->cfg, o->component->key)[o->index] = enable;
    return 0;
}

}  // namespace plat
