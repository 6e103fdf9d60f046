// Simulated volume shadow copy service: backup components, snapshot sets,
// queries and the software provider's diff area.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "com_object.h"
#include "tarv/platform/vss.h"
#include "tarv/sim/module.h"
#include "tarv/sim/vss.h"

namespace sim {
namespace detail {
namespace {

constexpr plat::HResult kEInvalidArg = static_cast<plat::HResult>(0x80070057u);
constexpr plat::HResult kVssEMaximumNumberOfVolumesReached = static_cast<plat::HResult>(0x80042312u);
constexpr int32_t kVssCtxBackup = 0;
constexpr int32_t kVssVolsnapAttrNoWriters = 0x10;
constexpr size_t kMostVolumesInASet = 64;
constexpr int32_t kVssObjectProvider = 4;

struct VssState {
    bool coordinator = false;
    std::vector<Snapshot> snapshots;
    plat::HResult asyncStatus = plat::kVssSAsyncFinished;
    std::optional<plat::Guid> nextSet;
    uint32_t setCounter = 0;
    uint32_t shadowCounter = 0;
    uint32_t deviceCounter = 0;
    int32_t propsOutstanding = 0;
    std::map<std::u16string, int64_t> diffArea;
    // The one shadow copy creation the machine allows at a time: the backup
    // components object that started it, 0 when none is under way. It stays
    // under way after its object is gone, until AbortBackup or DoSnapshotSet
    // ends it.
    uint64_t setInProgressBy = 0;
    uint64_t backupSerial = 0;
};

VssState& V() {
    static auto* state = new VssState;  // never destroyed, as the call log
    return *state;
}
const bool g_reset = OnReset([] { V() = VssState(); });

std::u16string Decimal16(uint32_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

struct Async : ComObject {
    bool Implements(const plat::Guid& iid) const override { return iid == kIidIUnknown; }
};

struct Enum : ComObject {
    std::vector<Snapshot> items;
    size_t at = 0;
    bool Implements(const plat::Guid& iid) const override { return iid == kIidIUnknown; }
};

// One backup components object: it initialises, takes its context once,
// starts one set, fills it and makes it, in that order.
struct Backup : ComObject {
    enum class Set { None, Started, Made };
    const uint64_t serial = ++V().backupSerial;
    bool initialized = false;
    bool contextSet = false;
    int32_t context = kVssCtxBackup;
    Set state = Set::None;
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

const bool g_class = RegisterComClass(plat::kClsidVssSnapshotMgmt, []() -> ComObject* {
    return V().coordinator ? new SnapshotMgmt : nullptr;
});

plat::HResult TARV_WINAPI CreateBackup(plat::VssBackupComponents** out) {
    *out = nullptr;
    SIM_COM_METHOD("CreateVssBackupComponents", "");
    *out = reinterpret_cast<plat::VssBackupComponents*>(static_cast<ComObject*>(new Backup));
    return 0;
}

void TARV_WINAPI FreeProps(plat::VssSnapshotProp* prop) {
    Call("VssFreeSnapshotProperties");
    for (char16_t** s : {&prop->snapshotDeviceObject, &prop->originalVolumeName, &prop->originatingMachine,
                         &prop->serviceMachine, &prop->exposedName, &prop->exposedPath}) {
        plat::CoTaskMemFree(*s);
        *s = nullptr;
    }
    --V().propsOutstanding;
}

}  // namespace
}  // namespace detail

using namespace detail;

void InstallVssApi(std::vector<std::string> exportNames) {
    if (exportNames.empty())
        exportNames = {"CreateVssBackupComponentsInternal", "VssFreeSnapshotPropertiesInternal",
                       "VssFreeSnapshotProperties"};
    Exports exports;
    for (const std::string& name : exportNames) {
        if (name.find("CreateVssBackupComponents") != std::string::npos)
            exports[name] = reinterpret_cast<void*>(&CreateBackup);
        else if (name.find("VssFreeSnapshotProperties") != std::string::npos)
            exports[name] = reinterpret_cast<void*>(&FreeProps);
    }
    RegisterModule(SystemDirectory() + u"\\vssapi.dll", std::move(exports));
}
void RegisterVssCoordinator() { V().coordinator = true; }
void AddSnapshot(Snapshot s) { V().snapshots.push_back(std::move(s)); }
std::vector<Snapshot> Snapshots() { return V().snapshots; }
void SetAsyncStatus(plat::HResult status) { V().asyncStatus = status; }
void SetNextSnapshotSetId(const plat::Guid& id) { V().nextSet = id; }
int32_t SnapshotPropsOutstanding() { return V().propsOutstanding; }
bool SnapshotSetInProgress() { return V().setInProgressBy != 0; }
std::optional<int64_t> DiffAreaMaximum(const std::u16string& root) {
    auto it = V().diffArea.find(Lower(root));
    if (it == V().diffArea.end()) return std::nullopt;
    return it->second;
}

}  // namespace sim

namespace plat {
using namespace sim::detail;
using sim::Snapshot;

namespace {
Backup* B(VssBackupComponents* bc) { return ComAs<Backup>(bc); }
}  // namespace

HResult VssInitializeForBackup(VssBackupComponents* bc) {
    SIM_COM_METHOD("InitializeForBackup", "");
    B(bc)->initialized = true;
    return 0;
}
HResult VssSetContext(VssBackupComponents* bc, int32_t context) {
    SIM_COM_METHOD("SetContext", std::to_string(context));
    Backup* b = B(bc);
    // Once only, and before the set it shapes.
    if (!b->initialized || b->contextSet || b->state != Backup::Set::None) return kVssEBadState;
    b->contextSet = true;
    b->context = context;
    return 0;
}
HResult VssSetBackupState(VssBackupComponents* bc, bool selectComponents, bool bootable, int32_t backupType,
                          bool partial) {
    SIM_COM_METHOD("SetBackupState", std::to_string(selectComponents) + " " + std::to_string(bootable) + " " +
                                   std::to_string(backupType) + " " + std::to_string(partial));
    return B(bc)->initialized ? 0 : kVssEBadState;
}
HResult VssStartSnapshotSet(VssBackupComponents* bc, Guid* setId) {
    SIM_COM_METHOD("StartSnapshotSet", "");
    Backup* b = B(bc);
    VssState& c = V();
    if (!b->initialized) return kVssEBadState;
    if (c.setInProgressBy != 0) return kVssESnapshotSetInProgress;
    if (b->state != Backup::Set::None) return kVssEBadState;  // one backup per object
    Guid g = c.nextSet ? *c.nextSet : Guid{0x5E7A0000u + ++c.setCounter, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    c.nextSet.reset();
    b->set = g;
    b->state = Backup::Set::Started;
    c.setInProgressBy = b->serial;
    *setId = g;
    return 0;
}
HResult VssAddToSnapshotSet(VssBackupComponents* bc, const char16_t* volume, const Guid& provider, Guid* snapshotId) {
    SIM_COM_METHOD("AddToSnapshotSet", Utf8(volume) + " " + GuidText(provider));
    Backup* b = B(bc);
    if (!b->initialized || b->state != Backup::Set::Started) return kVssEBadState;
    if (b->volumes.size() >= kMostVolumesInASet) return kVssEMaximumNumberOfVolumesReached;
    b->volumes.push_back(volume);
    *snapshotId = Guid{++V().shadowCounter, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return 0;
}
HResult VssDoSnapshotSet(VssBackupComponents* bc, VssAsync** async) {
    *async = nullptr;
    SIM_COM_METHOD("DoSnapshotSet", "");
    Backup* b = B(bc);
    if (!b->initialized || b->state != Backup::Set::Started) return kVssEBadState;
    // A context with writers needs GatherWriterMetadata first, which the
    // simulation does not offer.
    if ((b->context & kVssVolsnapAttrNoWriters) == 0) return kVssEBadState;
    b->state = Backup::Set::Made;
    if (V().asyncStatus == kVssSAsyncFinished) {
        for (const std::u16string& root : b->volumes) {
            Snapshot s;
            s.setId = b->set;
            s.deviceObject = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" +
                             Decimal16(++V().deviceCounter);
            s.originalVolume = VolumeNameOf(root);
            V().snapshots.push_back(s);
        }
    }
    // Still pending: the creation goes on, and with it the set in progress.
    if (V().asyncStatus != kVssSAsyncPending && V().setInProgressBy == b->serial) V().setInProgressBy = 0;
    *async = reinterpret_cast<VssAsync*>(static_cast<ComObject*>(new Async));
    return 0;
}
HResult VssAbortBackup(VssBackupComponents* bc) {
    SIM_COM_METHOD("AbortBackup", "");
    Backup* b = B(bc);
    if (!b->initialized) return kVssEBadState;
    if (V().setInProgressBy == b->serial) V().setInProgressBy = 0;
    return 0;
}
HResult VssAsyncWait(VssAsync* async, uint32_t milliseconds) {
    SIM_COM_METHOD("IVssAsync::Wait", std::to_string(milliseconds));
    return 0;
}
HResult VssAsyncQueryStatus(VssAsync* async, HResult* status) {
    SIM_COM_METHOD("IVssAsync::QueryStatus", "");
    *status = V().asyncStatus;
    return 0;
}
HResult VssQuery(VssBackupComponents* bc, const Guid& queriedId, int32_t queriedType, int32_t returnedType,
                 VssEnumObject** out) {
    *out = nullptr;
    SIM_COM_METHOD("Query", GuidText(queriedId) + " " + std::to_string(queriedType) + " " + std::to_string(returnedType));
    if (!B(bc)->initialized || !B(bc)->contextSet) return kVssEBadState;
    if (!(queriedId == kGuidNull) || queriedType != kVssObjectNone ||
        (returnedType != kVssObjectSnapshot && returnedType != kVssObjectProvider))
        return kEInvalidArg;
    auto* e = new Enum;
    if (returnedType == kVssObjectSnapshot) e->items = V().snapshots;  // no provider is listed
    *out = reinterpret_cast<VssEnumObject*>(static_cast<ComObject*>(e));
    return 0;
}
HResult VssEnumNext(VssEnumObject* en, uint32_t count, VssObjectProp* props, uint32_t* fetched) {
    *fetched = 0;
    SIM_COM_METHOD("IVssEnumObject::Next", "");
    Enum* e = ComAs<Enum>(en);
    if (e->at >= e->items.size()) return kSFalse;
    const Snapshot& s = e->items[e->at++];
    std::memset(props, 0, sizeof *props);
    props->type = kVssObjectSnapshot;
    props->snap.snapshotSetId = s.setId;
    props->snap.snapshotsCount = 1;
    if (s.deviceObject) props->snap.snapshotDeviceObject = TaskString(*s.deviceObject);
    if (s.originalVolume) props->snap.originalVolumeName = TaskString(*s.originalVolume);
    props->snap.providerId = kVssSoftwareProviderId;
    ++V().propsOutstanding;
    *fetched = 1;
    return 0;
}
HResult VssDeleteSnapshots(VssBackupComponents* bc, const Guid& sourceId, int32_t sourceType, bool force,
                           int32_t* deleted, Guid* nonDeleted) {
    *deleted = 0;
    SIM_COM_METHOD("DeleteSnapshots", GuidText(sourceId) + " " + std::to_string(sourceType) + " " + std::to_string(force));
    // As Query: the object must be initialised and have its context.
    if (!B(bc)->initialized || !B(bc)->contextSet) return kVssEBadState;
    if (sourceType != kVssObjectSnapshotSet) return kEInvalidArg;
    auto& all = V().snapshots;
    size_t before = all.size();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Snapshot& s) { return s.setId == sourceId; }),
              all.end());
    *deleted = static_cast<int32_t>(before - all.size());
    return *deleted ? 0 : kVssEObjectNotFound;
}
HResult VssGetProviderMgmtInterface(VssSnapshotMgmt* mgmt, const Guid& providerId, const Guid& iid, void** out) {
    *out = nullptr;
    SIM_COM_METHOD("GetProviderMgmtInterface", GuidText(providerId));
    if (!(providerId == kVssSoftwareProviderId)) return kVssEObjectNotFound;
    if (!(iid == kIidIVssDifferentialSoftwareSnapshotMgmt)) return kENoInterface;
    *out = static_cast<ComObject*>(new DiffMgmt);
    return 0;
}
HResult VssChangeDiffAreaMaximumSize(VssDifferentialSoftwareSnapshotMgmt* diff, const char16_t* volume,
                                     const char16_t* diffAreaVolume, int64_t maximum) {
    SIM_COM_METHOD("ChangeDiffAreaMaximumSize", Utf8(volume) + " " + Utf8(diffAreaVolume) + " " + std::to_string(maximum));
    V().diffArea[Lower(volume)] = maximum;
    return 0;
}

}  // namespace plat
