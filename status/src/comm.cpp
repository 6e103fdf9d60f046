#include "comm.h"

#include <cstring>

#include <tarv/agent/config_items.h>
#include <tarv/platform/codepage.h>
#include <tarv/platform/oleconv.h>

#include "data_objects.h"
#include "text.h"

namespace zelk {

using namespace NSZelkUtil;
namespace {

const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x05}};

bool Same(const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr) return false;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

const char16_t* TextOf(const plat::Variant& v) { return v.vt == plat::kVtBstr && v.bstrVal ? v.bstrVal : nullptr; }

// The statistics modules the read admits.
bool Admitted(const char16_t* module) {
    for (const char16_t* m : {u"Pervin", u"XQN_Files", u"XQN_MV_Events", u"XQN_MV_Admin"})
        if (Same(module, m)) return true;
    return false;
}

bool Unsigned32(const plat::Variant& v, uint32_t* out) {
    plat::ScopedVariant converted;
    if (plat::Failed(plat::VariantChangeType(converted.receive(), &v, 0, plat::kVtUi4))) return false;
    *out = converted.get().ulVal;
    return true;
}
bool Signed32(const plat::Variant& v, int32_t* out) {
    plat::ScopedVariant converted;
    if (plat::Failed(plat::VariantChangeType(converted.receive(), &v, 0, plat::kVtI4))) return false;
    *out = converted.get().lVal;
    return true;
}
// A 64-bit count: 64-bit values as they are, smaller integers widened;
// anything else (text, objects) is no count.
uint64_t Count64(const plat::Variant& v) {
    switch (v.vt) {
        case plat::kVtUi8:
        case plat::kVtI8: return uint64_t(v.llVal);
        case plat::kVtUi4:
        case plat::kVtUint: return v.ulVal;
        case plat::kVtI4:
        case plat::kVtInt: return uint64_t(int64_t(v.lVal));
        case plat::kVtI2: return uint64_t(int64_t(v.iVal));
        case plat::kVtUi2: return uint16_t(v.iVal);
    }
    return 0;
}

plat::Variant Text(const char16_t* text, plat::ScopedBstr& holder) {
    plat::Variant v;
    plat::VariantInit(&v);
    if (!holder.allocate(text)) return v;
    v.vt = plat::kVtBstr;
    v.bstrVal = holder.get();
    return v;
}

// One statistics entry from its properties; false when a property cannot
// be fetched.
bool FillEntry(IVMRRVTKeyedCollection* properties, CommStatEntry& entry) {
    uint32_t count = 0;
    if (plat::Failed(properties->ItemCount(&count))) return false;
    for (uint32_t i = 0; i < count; ++i) {
        plat::ScopedVariant name, value;
        if (plat::Failed(properties->KeyAt(i, name.receive())) || plat::Failed(properties->ItemAt(i, value.receive())))
            return false;
        const char16_t* n = TextOf(name.get());
        if (Same(n, u"SuccessCount")) Unsigned32(value.get(), &entry.SuccessCount);
        else if (Same(n, u"ErrorCount")) Unsigned32(value.get(), &entry.ErrorCount);
        else if (Same(n, u"TotalTime")) entry.TotalTime = Count64(value.get());
        else if (Same(n, u"TotalBytes")) entry.TotalBytes = Count64(value.get());
        else if (Same(n, u"LastSuccessDateTime")) DateOf(value.get(), &entry.LastSuccessDate);
        else if (Same(n, u"LastErrorDateTime")) DateOf(value.get(), &entry.LastErrorDate);
    }
    return true;
}

// Module and element at an index of a collection.
bool At(IVMRRVTKeyedCollection* c, uint32_t i, plat::ScopedVariant& key, plat::ScopedVariant& item) {
    return plat::Succeeded(c->KeyAt(i, key.receive())) && plat::Succeeded(c->ItemAt(i, item.receive()));
}

// The response's "NotificationResponseData" object; null when it has none.
Ref<IVMRRVTPropertySource> ResponseData(IVMRRVTPropertySource* response, bool* readFailed) {
    plat::ScopedVariant data;
    *readFailed = !Property(response, u"NotificationResponseData", data);
    if (*readFailed) return Ref<IVMRRVTPropertySource>();
    return ObjectOf<IVMRRVTPropertySource>(data.get());
}

// Fills the statistics; false on a failure that leaves none.
bool WalkStats(IVMRRVTKeyedCollection* stats, ProtectionStatus* record) {
    uint32_t modules = 0;
    if (plat::Failed(stats->ItemCount(&modules))) return false;
    if (modules > kMostListElements) {
        Trace(kFile, 8, u"statistics modules claimed", modules);
        return false;
    }
    {
        plat::ScopedVariant version;
        uint32_t v = 0;
        // A version that cannot be read or converted counts as none.
        if (Entry(stats, u"CommsStatsVersion", version) && Unsigned32(version.get(), &v) && v > 2) return true;
    }
    uint32_t total = 0;
    for (uint32_t i = 0; i < modules; ++i) {
        plat::ScopedVariant key, item;
        if (!At(stats, i, key, item) || !Admitted(TextOf(key.get()))) continue;
        Ref<IVMRRVTKeyedCollection> operations = ObjectOf<IVMRRVTKeyedCollection>(item.get());
        uint32_t n = 0;
        if (operations && plat::Succeeded(operations->ItemCount(&n))) {
            if (n > UINT32_MAX - total) return false;
            total += n;
        }
    }
    if (total == 0) return true;
    if (total > kMostListElements) {
        Trace(kFile, 9, u"statistics claimed", total);
        return false;
    }
    CommStatEntry* entries = Calloc<CommStatEntry>(total);
    if (entries == nullptr) {
        Trace(kFile, 1, u"no memory for statistics", total);
        return false;
    }
    // The collections are live: the second pass writes no more entries than
    // the first one counted, and counts only the entries it fills.
    uint32_t filled = 0;
    for (uint32_t i = 0; i < modules && filled < total; ++i) {
        plat::ScopedVariant key, item;
        if (!At(stats, i, key, item) || !Admitted(TextOf(key.get()))) continue;
        Ref<IVMRRVTKeyedCollection> operations = ObjectOf<IVMRRVTKeyedCollection>(item.get());
        uint32_t n = 0;
        if (!operations || plat::Failed(operations->ItemCount(&n))) continue;
        for (uint32_t j = 0; j < n && filled < total; ++j) {
            plat::ScopedVariant operation, element;
            if (!At(operations.get(), j, operation, element)) continue;
            Ref<IVMRRVTKeyedCollection> properties = ObjectOf<IVMRRVTKeyedCollection>(element.get());
            if (!properties) continue;
            // A pair of no type is no statistic of a known module.
            const int32_t type = StatsModuleType(TextOf(key.get()), TextOf(operation.get()));
            if (type < 0) continue;
            CommStatEntry& entry = entries[filled];
            entry.ModuleType = type;
            if (!FillEntry(properties.get(), entry)) {
                Free(entries);
                Trace(kFile, 2, u"statistics property", j);
                return false;
            }
            ++filled;
        }
    }
    if (filled == 0) {
        Free(entries);
        return true;
    }
    record->CommStats.set(entries);
    record->CommStatsCount = filled;
    return true;
}

}  // namespace

int32_t StatsModuleType(const char16_t* module, const char16_t* operation) {
    static constexpr struct {
        const char16_t* module;
        const char16_t* operation;
    } kPairs[] = {{u"Pervin", u"Query"},
                  {u"XQN_Files", u"Query"},
                  {u"XQN_Files", u"Upload"},
                  {u"XQN_MV_Admin", u"Upload"},
                  {u"XQN_MV_Events", u"Upload"}};
    for (int32_t i = 0; i < 5; ++i)
        if (Same(module, kPairs[i].module) && Same(operation, kPairs[i].operation)) return i;
    return -1;
}

int32_t ConnectivityModuleType(const char16_t* name) {
    static constexpr const char16_t* kNames[] = {u"Pervin",           u"XQN_Files_Query",   u"XQN_Files_Upload",
                                                 u"XQN_MV_Admin_Upload", u"XQN_MV_Evt_Upload", u"XQN_Other_Upload",
                                                 u"VUZE",             u"UrlFilter",         nullptr,
                                                 u"XQN_DPIF_Upload"};
    for (int32_t i = 0; i < 10; ++i)
        if (kNames[i] != nullptr && Same(name, kNames[i])) return i;
    return -1;
}

Result ResetCommStats(IVMRRVTManager* manager) {
    DataObjectSet set;
    if (set.Open(manager) != kOk) return kNoDataObjects;
    set.SetEvent(kCommStatsEvent);
    plat::ScopedBstr holder;
    set.SetData(u"Command", Text(u"reset", holder));
    Ref<IVMRRVTPropertySource> response;
    return plat::Failed(set.Send(&response)) ? kSendFailed : kOk;
}

Result ReadCommStats(DataObjectSet& set, ProtectionStatus* record) {
    record->CommStatsCount = 0;
    FreeSlot(record->CommStats);
    set.SetEvent(kCommStatsEvent);
    plat::ScopedBstr holder;
    set.SetData(u"Command", Text(u"get", holder));
    Ref<IVMRRVTPropertySource> response;
    if (plat::Failed(set.Send(&response)) || !response) return kNoDataObjects;
    bool readFailed = false;
    Ref<IVMRRVTPropertySource> data = ResponseData(response.get(), &readFailed);
    if (readFailed) return kNoDataObjects;
    if (!data) return kOk;
    plat::ScopedVariant statsValue;
    if (!Property(data.get(), u"Stats", statsValue)) return kNoDataObjects;
    Ref<IVMRRVTKeyedCollection> stats = ObjectOf<IVMRRVTKeyedCollection>(statsValue.get());
    if (!stats) return kOk;
    if (!WalkStats(stats.get(), record)) {
        record->CommStatsCount = 0;
        FreeSlot(record->CommStats);
        return kNoDataObjects;
    }
    return kOk;
}

Result QueryConnectivity(IVMRRVTManager* manager, ConnectivityStatus* record) {
    DataObjectSet set;
    if (set.OpenReduced(manager) != kOk) return kNoDataObjects;
    for (const char16_t* name : {u"Pervin", u"XQN_Files_Query", u"XQN_Files_Upload", u"XQN_MV_Evt_Upload",
                                 u"XQN_MV_Admin_Upload", u"XQN_Other_Upload", u"VUZE", u"UrlFilter",
                                 u"XQN_DPIF_Upload"}) {
        plat::ScopedBstr holder;
        plat::Variant v = Text(name, holder);
        set.List()->Add(&v);
    }
    set.SetData(u"EventID", [] {
        plat::Variant id;
        plat::VariantInit(&id);
        id.vt = plat::kVtInt;
        id.lVal = kConnectivityEvent;
        return id;
    }());
    {
        plat::Variant list;
        plat::VariantInit(&list);
        list.vt = plat::kVtDispatch;
        list.punkVal = static_cast<IVMRDispatch*>(set.List());  // borrowed: SetValue copies what it keeps
        set.SetData(u"LiveOnlineSystemsRequestList", list);
    }
    plat::Variant yes;
    plat::VariantInit(&yes);
    yes.vt = plat::kVtBool;
    yes.boolVal = plat::kVariantTrue;
    set.SetData(u"ResponseNeeded", yes);
    Ref<IVMRRVTPropertySource> response;
    if (plat::Failed(set.Send(&response)) || !response) return kNoDataObjects;
    bool readFailed = false;
    Ref<IVMRRVTPropertySource> data = ResponseData(response.get(), &readFailed);
    plat::ScopedVariant answerValue;
    Ref<IVMRRVTKeyedCollection> answer;
    if (data && Property(data.get(), u"LiveOnlineSystemsConnectivityResponse", answerValue))
        answer = ObjectOf<IVMRRVTKeyedCollection>(answerValue.get());
    uint32_t count = 0;
    if (!answer || plat::Failed(answer->ItemCount(&count)) || count == 0 || count > kMostListElements) {
        Trace(kFile, 3, u"no connectivity answer", count);
        return kNotAvailable;
    }
    ConnectivityEntry* entries = Calloc<ConnectivityEntry>(count);
    if (entries == nullptr) {
        Trace(kFile, 4, u"no memory for connectivity", count);
        return kOutOfMemory;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ConnectivityEntry& e = entries[i];
        e.ModuleType = -1;
        e.wininet_result = -1;
        e.HTTP_status_code = 0;
        plat::ScopedVariant key, item;
        if (plat::Succeeded(answer->KeyAt(i, key.receive()))) e.ModuleType = ConnectivityModuleType(TextOf(key.get()));
        if (plat::Failed(answer->ItemAt(i, item.receive()))) continue;
        Ref<IVMRRVTKeyedCollection> values = ObjectOf<IVMRRVTKeyedCollection>(item.get());
        if (!values) continue;
        plat::ScopedVariant url, wininet, http;
        if (Entry(values.get(), u"URL", url) && TextOf(url.get()))
            CopyNarrowCut(TextOf(url.get()), plat::kCpAcp, e.URL, sizeof e.URL);
        if (Entry(values.get(), u"wininet_result", wininet)) Signed32(wininet.get(), &e.wininet_result);
        if (Entry(values.get(), u"HTTP_status_code", http)) Signed32(http.get(), &e.HTTP_status_code);
    }
    record->Entries.set(entries);
    record->Count = count;
    return kOk;
}

void ReadIndexSection(DataObjectSet& set, ProtectionStatus* record) {
    FreeSlot(record->DataSearching);
    DataSearchingInfo* info = Calloc<DataSearchingInfo>(1);
    if (info == nullptr) {
        Trace(kFile, 5, u"no memory for the index section", sizeof(DataSearchingInfo));
        return;
    }
    record->DataSearching.set(info);
    plat::ScopedVariant v;
    if (!set.Config(kCfgDataSearchInUse, plat::kVtBool, v)) return;
    if (v.get().boolVal == 0) return;
    if (!set.Config(0x402A001, plat::kVtBstr, v)) return;
    {
        size_t bytes = 0;
        char* path = ToNarrow(TextOf(v.get()) ? TextOf(v.get()) : u"", -1, plat::kCpUtf8, &bytes);
        if (path == nullptr || bytes + 1 > sizeof info->IndexPath) {
            Free(path);
            Trace(kFile, 6, u"index path", bytes);
            return;
        }
        std::memcpy(info->IndexPath, path, bytes + 1);
        Free(path);
    }
    if (!set.Config(0x402A002, plat::kVtUi4, v)) return;
    info->IndexMaxSize = v.get().ulVal;
    if (!set.Config(0x402A007, plat::kVtUi4, v)) return;
    info->IndexFreeDiskPercent = v.get().ulVal;
    if (!set.Config(0x402A00C, plat::kVtBool, v)) return;
    info->IndexMode = v.get().boolVal != 0 ? 1 : 0;
    if (set.ConfigRead(0x402A00D, v)) {
        Ref<IVMRRVTPropertySource> run = ObjectOrConverted<IVMRRVTPropertySource>(v.get());
        if (!run) return;
        plat::ScopedVariant p;
        if (Property(run.get(), u"LastIndexingStartTime", p) &&
            (p.type() != plat::kVtDate || !DateOf(p.get(), &info->LastIndexingDateTime)))
            return;
        if (Property(run.get(), u"LastIndexingElapsedTime", p)) {
            if (p.type() != plat::kVtUi4) return;
            info->lastIndexingElapsedTime = p.get().ulVal;
        }
    }
    if (set.ConfigRead(0x402A00E, v)) {
        Ref<IVMRRVTPropertySource> data = ObjectOrConverted<IVMRRVTPropertySource>(v.get());
        if (!data) return;
        plat::ScopedVariant p;
        if (Property(data.get(), u"IndexDataDocumentCount", p)) {
            if (p.type() != plat::kVtUi8) return;
            info->IndexFileCount = uint64_t(p.get().llVal);
        }
        if (Property(data.get(), u"IndexDataTermCount", p)) {
            if (p.type() != plat::kVtUi8) return;
            info->IndexTermCount = uint64_t(p.get().llVal);
        }
        if (Property(data.get(), u"IndexDataTotalSize", p)) {
            if (p.type() != plat::kVtUi4) return;
            info->IndexSize = p.get().ulVal;
        }
    }
}

void ReadCommStatus(DataObjectSet& set, ProtectionStatus* record) {
    record->CommStatusCount = 0;
    FreeSlot(record->CommStatus);
    CommStatusEntry* entries = Calloc<CommStatusEntry>(10);
    if (entries == nullptr) {
        Trace(kFile, 7, u"no memory for the communication status", 10);
        return;
    }
    record->CommStatus.set(entries);
    bool first[5];
    const uint32_t ids[5] = {kCfgOfflineAll, kCfgOfflinePervin, kCfgOfflineXqn, kCfgOfflineVuze, kCfgOfflineType8};
    for (int i = 0; i < 5; ++i) {
        plat::ScopedVariant v;
        if (!set.Config(ids[i], plat::kVtBool, v)) return;
        first[i] = v.get().boolVal != 0;
    }
    const bool g = first[0], a = first[1], b = first[2], c = first[3], d = first[4];
    const bool e = set.ConfigBool(kCfgOfflineUrlFilter);
    for (int32_t type = 0; type < 10; ++type) {
        bool offline = type == 0 ? (g || a) : type == 6 ? (g || c) : type == 7 ? e : type == 8 ? d : (g || b);
        entries[type].ModuleType = type;
        entries[type].Offline = offline ? 1 : 0;
    }
    record->CommStatusCount = 10;
}

}  // namespace zelk
