#include "data_objects.h"

#include <tarv/agent/config_items.h>
#include <tarv/platform/oleconv.h>

namespace zelk {

using namespace NSZelkUtil;
namespace {

const plat::Guid kFile{0x1B7D2C01, 0x4A6E, 0x4F11, {0x8C, 0x21, 0x5D, 0x0E, 0x61, 0x93, 0xA4, 0x03}};

constexpr uint32_t kItem12 = 12;

plat::Variant Bool(bool value) {
    plat::Variant v;
    plat::VariantInit(&v);
    v.vt = plat::kVtBool;
    v.boolVal = value ? plat::kVariantTrue : plat::kVariantFalse;
    return v;
}

}  // namespace

template <class T>
Ref<T> ObjectOrConverted(const plat::Variant& v) {
    if (v.vt == plat::kVtDispatch) return ObjectOf<T>(v);
    plat::ScopedVariant converted;
    if (plat::Failed(plat::VariantChangeType(converted.receive(), &v, 0, plat::kVtDispatch))) return Ref<T>();
    return ObjectOf<T>(converted.get());
}
template Ref<IVMRRVTPropertySource> ObjectOrConverted(const plat::Variant&);
template Ref<IVMRRVTKeyedCollection> ObjectOrConverted(const plat::Variant&);

bool IsTrue(const plat::Variant& v) {
    if (v.vt == plat::kVtBool) return v.boolVal == plat::kVariantTrue;
    plat::ScopedVariant converted;
    if (plat::Failed(plat::VariantChangeType(converted.receive(), &v, 0, plat::kVtBool))) return false;
    return converted.get().boolVal == plat::kVariantTrue;
}

bool Property(IVMRRVTPropertySource* object, const char16_t* name, plat::ScopedVariant& out) {
    if (object == nullptr) return false;
    plat::ScopedBstr key;
    if (!key.allocate(name)) return false;
    return plat::Succeeded(object->GetProperty(key.get(), out.receive()));
}

bool Entry(IVMRRVTKeyedCollection* collection, const char16_t* key, plat::ScopedVariant& out) {
    if (collection == nullptr) return false;
    plat::ScopedVariant k;
    if (!k.setText(key)) return false;
    return plat::Succeeded(collection->Item(&k.get(), out.receive()));
}

bool DateOf(const plat::Variant& v, SystemTime* out) {
    double date = 0;
    if (v.vt == plat::kVtDate) {
        date = v.dblVal;
    } else {
        plat::ScopedVariant converted;
        if (plat::Failed(plat::VariantChangeType(converted.receive(), &v, 0, plat::kVtDate))) return false;
        date = converted.get().dblVal;
    }
    SystemTime st{};
    if (!plat::VariantTimeToSystemTime(date, &st)) return false;
    *out = st;
    return true;
}

template <class T>
Ref<T> DataObjectSet::Get(IVMRRVTManager* manager, const char16_t* name) {
    plat::ScopedBstr key;
    if (!key.allocate(name)) return Ref<T>();
    IVMRDispatch* raw = nullptr;
    const HResult hr = manager->GetObject(key.get(), &raw);
    if (plat::Failed(hr) || raw == nullptr) {
        Trace(kFile, 1, name, hr);
        return Ref<T>();
    }
    Ref<T> object(Convert<T>(raw));
    raw->Release();
    if (!object) Trace(kFile, 2, name, plat::kENoInterface);
    return object;
}

HResult DataObjectSet::ExecuteRequest(Ref<IVMRRVTPropertySource>* result, Ref<IVMRRVTItemList>* list) {
    // The request travels as an object with a reference of its own, which
    // the value gives back when it is cleared.
    plat::ScopedVariant request;
    {
        plat::Variant v;
        plat::VariantInit(&v);
        v.vt = plat::kVtDispatch;
        request_->AddRef();
        v.punkVal = static_cast<IVMRDispatch*>(request_.get());
        request.reset(v);
    }
    plat::ScopedVariant answer;
    HResult hr = autodiagnostic_->Execute(&request.get(), answer.receive());
    if (plat::Failed(hr)) {
        Trace(kFile, 3, u"Execute", hr);
        return hr;
    }
    *result = ObjectOf<IVMRRVTPropertySource>(answer.get());
    if (!*result) {
        Trace(kFile, 4, u"Execute answered no object", answer.type());
        return plat::kEFail;
    }
    plat::ScopedVariant items;
    if (!Property(result->get(), u"ItemInfoList", items)) {
        Trace(kFile, 5, u"ItemInfoList", plat::kEFail);
        return plat::kEFail;
    }
    *list = ObjectOf<IVMRRVTItemList>(items.get());
    if (!*list) {
        Trace(kFile, 6, u"ItemInfoList is no object", items.type());
        return plat::kEFail;
    }
    return plat::kSOk;
}

Result DataObjectSet::Open(IVMRRVTManager* manager) {
    configuration_ = Get<IVMRRVTConfiguration>(manager, u"Rvt.Configuration");
    if (!configuration_) return kNoDataObjects;
    update_ = Get<IVMRRVTUpdate>(manager, u"Rvt.Update");
    if (!update_) return kNoDataObjects;
    autodiagnostic_ = Get<IVMRRVTAutodiagnostic>(manager, u"Rvt.Autodiagnostic");
    if (!autodiagnostic_) return kNoDataObjects;
    request_ = Get<IVMRRVTValueSet>(manager, u"Rvt.Autodiagnostic.Request");
    if (!request_) return kNoDataObjects;
    {
        plat::ScopedBstr force;
        if (!force.allocate(u"Force")) return kNoDataObjects;
        plat::Variant yes = Bool(true);
        const HResult hr = request_->SetValue(force.get(), &yes);
        if (plat::Failed(hr)) {
            Trace(kFile, 12, u"SetValue Force", hr);
            return kNoDataObjects;
        }
    }
    if (plat::Failed(ExecuteRequest(&result_, &itemInfoList_))) return kNoDataObjects;
    notification_ = Get<IVMRRVTNotification>(manager, u"Rvt.Notification");
    if (!notification_) return kNoDataObjects;
    notificationData_ = Get<IVMRRVTValueSet>(manager, u"Rvt.NotificationData");
    if (!notificationData_) return kNoDataObjects;
    return kOk;
}

Result DataObjectSet::OpenReduced(IVMRRVTManager* manager) {
    notification_ = Get<IVMRRVTNotification>(manager, u"Rvt.Notification");
    if (!notification_) return kNoDataObjects;
    notificationData_ = Get<IVMRRVTValueSet>(manager, u"Rvt.NotificationData");
    if (!notificationData_) return kNoDataObjects;
    list_ = Get<IVMRRVTList>(manager, u"Rvt.List");
    if (!list_) return kNoDataObjects;
    return kOk;
}

void DataObjectSet::Close() {
    list_.reset();
    notificationData_.reset();
    notification_.reset();
    result_.reset();
    itemInfoList_.reset();
    request_.reset();
    autodiagnostic_.reset();
    configuration_.reset();
    update_.reset();
}

Ref<IVMRRVTPropertySource> DataObjectSet::Item(uint32_t id, IVMRRVTItemList* list) {
    if (list == nullptr) list = itemInfoList_.get();
    if (list == nullptr) return Ref<IVMRRVTPropertySource>();
    plat::ScopedVariant key;
    {
        plat::Variant v;
        plat::VariantInit(&v);
        v.vt = plat::kVtUi4;
        v.ulVal = id;
        key.reset(v);
    }
    plat::ScopedVariant item;
    if (plat::Failed(list->GetItem(&key.get(), item.receive()))) return Ref<IVMRRVTPropertySource>();
    return ObjectOf<IVMRRVTPropertySource>(item.get());
}

bool DataObjectSet::ItemValue(IVMRRVTPropertySource* item, const char16_t* name, uint32_t* out) {
    plat::ScopedVariant v;
    if (!Property(item, name, v) || v.type() != plat::kVtUi4) return false;
    *out = v.get().ulVal;
    return true;
}

bool DataObjectSet::Item12Status(uint32_t* status, IVMRRVTItemList* list) {
    Ref<IVMRRVTPropertySource> item = Item(kItem12, list);
    return item && ItemValue(item.get(), u"Status", status);
}

bool DataObjectSet::ConfigRead(uint32_t item, plat::ScopedVariant& out, int32_t profile) {
    if (!configuration_) return false;
    return plat::Succeeded(configuration_->GetValue(profile, item, out.receive()));
}

bool DataObjectSet::Config(uint32_t item, uint16_t vt, plat::ScopedVariant& out, int32_t profile) {
    return ConfigRead(item, out, profile) && out.type() == vt;
}

bool DataObjectSet::ConfigBool(uint32_t item, int32_t profile) {
    plat::ScopedVariant v;
    return Config(item, plat::kVtBool, v, profile) && v.get().boolVal != 0;
}

Ref<IVMRRVTItemList> DataObjectSet::FreshItemList() {
    Ref<IVMRRVTPropertySource> result;
    Ref<IVMRRVTItemList> list;
    if (!autodiagnostic_ || !request_ || plat::Failed(ExecuteRequest(&result, &list))) return Ref<IVMRRVTItemList>();
    return list;
}

void DataObjectSet::SetData(const char16_t* name, const plat::Variant& value) {
    plat::ScopedBstr key;
    if (notificationData_ && key.allocate(name)) notificationData_->SetValue(key.get(), &value);
}

void DataObjectSet::SetEvent(int32_t eventId) {
    plat::Variant id;
    plat::VariantInit(&id);
    id.vt = plat::kVtInt;
    id.lVal = eventId;
    SetData(u"EventID", id);
    SetData(u"ResponseNeeded", Bool(true));
}

HResult DataObjectSet::Send(Ref<IVMRRVTPropertySource>* response) {
    if (!notification_ || !notificationData_) return plat::kEFail;
    IVMRRVTPropertySource* answer = nullptr;
    const HResult hr = notification_->Send(notificationData_.get(), &answer);
    response->reset(answer);
    if (plat::Failed(hr)) Trace(kFile, 7, u"Send", hr);
    return hr;
}

bool DataObjectSet::BitLockerOn() {
    SetEvent(0x4020003);
    Ref<IVMRRVTPropertySource> response;
    if (plat::Failed(Send(&response)) || !response) return false;
    plat::ScopedVariant data;
    if (!Property(response.get(), u"NotificationResponseData", data)) return false;
    Ref<IVMRRVTPropertySource> object = ObjectOrConverted<IVMRRVTPropertySource>(data.get());
    plat::ScopedVariant status;
    return object && Property(object.get(), u"BitlockerStatus", status) && IsTrue(status.get());
}

void ReadSigFiles(DataObjectSet& set, ProtectionStatus* record) {
    record->SigFileCount = 0;
    FreeSlot(record->SigFiles);
    Ref<IVMRRVTUpdateableFileInfo> files;
    {
        IVMRRVTInstance* created = nullptr;
        const HResult hr = CreateVMRObject(kObjectUpdateableFileInfo, 1, &created);
        if (plat::Failed(hr) || created == nullptr) {
            Trace(kFile, 8, u"CreateVMRObject 2", hr);
            return;
        }
        files.reset(Convert<IVMRRVTUpdateableFileInfo>(created));
        created->Release();
        if (!files) return;
    }
    const int32_t kind = 2;
    uint32_t count = 0;
    HResult hr = files->Open(set.Update(), &kind);
    if (plat::Succeeded(hr)) hr = files->GetCount(&count);
    if (plat::Failed(hr) || count == 0 || count > kMostListElements) {
        if (plat::Failed(hr)) Trace(kFile, 9, u"signature files", hr);
        else if (count != 0) Trace(kFile, 13, u"signature files claimed", count);
        return;
    }
    SigFileEntry* entries = Calloc<SigFileEntry>(count);
    if (entries == nullptr) {
        Trace(kFile, 10, u"no memory for signature files", count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t fileKind = 0;
        SystemTime date{};
        hr = files->GetKind(i, &fileKind);
        if (plat::Succeeded(hr)) hr = files->GetDate(i, &date);
        if (plat::Failed(hr)) {
            Trace(kFile, 11, u"signature file", hr);
            Free(entries);
            return;
        }
        entries[i].Type = static_cast<int32_t>(fileKind >> 12);
        entries[i].Subtype = static_cast<int32_t>(fileKind & 0xFFF);
        entries[i].DateTime = date;
    }
    record->SigFiles.set(entries);
    record->SigFileCount = count;
}

void ReadSigDate(DataObjectSet& set, ProtectionStatus* record) {
    plat::ScopedVariant high, low;
    if (!set.ConfigRead(kCfgLastUpdateHigh, high) || !set.ConfigRead(kCfgLastUpdateLow, low)) return;
    // Neither half a number is no date at all, not 1601-01-01.
    if (high.type() != plat::kVtUi4 && low.type() != plat::kVtUi4) return;
    plat::FileTime ft{low.type() == plat::kVtUi4 ? low.get().ulVal : 0u,
                      high.type() == plat::kVtUi4 ? high.get().ulVal : 0u};
    SystemTime st{};
    if (plat::FileTimeToSystemTime(&ft, &st)) record->LastSigDate = st;
}

void ReadGlobalAudit(DataObjectSet& set, ProtectionStatus* record) {
    plat::ScopedVariant v;
    if (set.Config(kCfgAntivirusDisabled, plat::kVtBool, v)) record->GlobalAudit = v.get().boolVal != 0 ? 1 : 0;
}

}  // namespace zelk
