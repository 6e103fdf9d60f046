// The agent's data objects one status or statistics call opens and closes,
// and the small reads the protection list is built from.
#pragma once

#include <cstdint>

#include <tarv/agent/zelkutil.h>
#include <tarv/platform/owners.h>

#include "zelk.h"

namespace zelk {

// One reference on a data object, released with the object's own Release.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset(T* p = nullptr) {
        T* old = p_;
        p_ = p;
        if (old) old->Release();
    }

private:
    T* p_ = nullptr;
};

// The object a VT_DISPATCH value holds, converted; null for anything else.
template <class T>
Ref<T> ObjectOf(const plat::Variant& v) {
    if (v.vt != plat::kVtDispatch || v.punkVal == nullptr) return Ref<T>();
    return Ref<T>(NSZelkUtil::Convert<T>(static_cast<NSZelkUtil::IVMRUnknown*>(v.punkVal)));
}
// The same, converting the value to an object first when it is not one.
template <class T>
Ref<T> ObjectOrConverted(const plat::Variant& v);

bool IsTrue(const plat::Variant& v);  // VT_BOOL holding VARIANT_TRUE, or converted to one

class DataObjectSet {
public:
    DataObjectSet() = default;
    ~DataObjectSet() { Close(); }
    DataObjectSet(const DataObjectSet&) = delete;
    DataObjectSet& operator=(const DataObjectSet&) = delete;

    // Every object but the list, with the autodiagnostic request executed;
    // 0 or kNoDataObjects (what was obtained stays until Close).
    Result Open(NSZelkUtil::IVMRRVTManager* manager);
    // Notification, notification data and list only.
    Result OpenReduced(NSZelkUtil::IVMRRVTManager* manager);
    // Releases in the reverse order of the table: list first, update last.
    void Close();

    // --- probes ----------------------------------------------------------
    // The item of the list (the set's own when list is null), or null.
    Ref<NSZelkUtil::IVMRRVTPropertySource> Item(uint32_t id, NSZelkUtil::IVMRRVTItemList* list = nullptr);
    // "Status" or "ExtendedData" of an item: only a VT_UI4 answer counts.
    static bool ItemValue(NSZelkUtil::IVMRRVTPropertySource* item, const char16_t* name, uint32_t* out);
    // Item 12's "Status" in the list (the set's own when null).
    bool Item12Status(uint32_t* status, NSZelkUtil::IVMRRVTItemList* list = nullptr);
    // A configuration value of exactly that type.
    bool Config(uint32_t item, uint16_t vt, plat::ScopedVariant& out, int32_t profile = 0);
    // GetValue succeeded (whatever the type).
    bool ConfigRead(uint32_t item, plat::ScopedVariant& out, int32_t profile = 0);
    bool ConfigBool(uint32_t item, int32_t profile = 0);  // false when unreadable or not a boolean
    // The request executed once more: its result's item list, or null.
    Ref<NSZelkUtil::IVMRRVTItemList> FreshItemList();
    bool BitLockerOn();

    // --- notifications (statistics, connectivity) -------------------------
    void SetData(const char16_t* name, const plat::Variant& value);
    void SetEvent(int32_t eventId);  // "EventID" and "ResponseNeeded"
    // Send; on success the response's "NotificationResponseData", if any,
    // in data.
    NSZelkUtil::HResult Send(Ref<NSZelkUtil::IVMRRVTPropertySource>* response);

    NSZelkUtil::IVMRRVTUpdate* Update() const { return update_.get(); }
    NSZelkUtil::IVMRRVTList* List() const { return list_.get(); }

private:
    template <class T>
    Ref<T> Get(NSZelkUtil::IVMRRVTManager* manager, const char16_t* name);
    NSZelkUtil::HResult ExecuteRequest(Ref<NSZelkUtil::IVMRRVTPropertySource>* result,
                                       Ref<NSZelkUtil::IVMRRVTItemList>* list);

    Ref<NSZelkUtil::IVMRRVTUpdate> update_;
    Ref<NSZelkUtil::IVMRRVTConfiguration> configuration_;
    Ref<NSZelkUtil::IVMRRVTAutodiagnostic> autodiagnostic_;
    Ref<NSZelkUtil::IVMRRVTValueSet> request_;
    Ref<NSZelkUtil::IVMRRVTItemList> itemInfoList_;
    Ref<NSZelkUtil::IVMRRVTPropertySource> result_;
    Ref<NSZelkUtil::IVMRRVTNotification> notification_;
    Ref<NSZelkUtil::IVMRRVTValueSet> notificationData_;
    Ref<NSZelkUtil::IVMRRVTList> list_;
};

// A property of an object (null object: false).
bool Property(NSZelkUtil::IVMRRVTPropertySource* object, const char16_t* name, plat::ScopedVariant& out);
// An entry of a keyed collection by text key.
bool Entry(NSZelkUtil::IVMRRVTKeyedCollection* collection, const char16_t* key, plat::ScopedVariant& out);

// An OLE date to SYSTEMTIME; false leaves *out as it was.
bool DateOf(const plat::Variant& v, SystemTime* out);

// The signature-file list and the signature date (into the record).
void ReadSigFiles(DataObjectSet& set, ProtectionStatus* record);
void ReadSigDate(DataObjectSet& set, ProtectionStatus* record);
void ReadGlobalAudit(DataObjectSet& set, ProtectionStatus* record);

}  // namespace zelk
