#include "messages.h"

#include <vector>

#include <tarv/agent/components.h>
#include <tarv/framework/factory.h>

#include "figures.h"
#include "manager.h"
#include "trace.h"

// The framework's envelope names the module by its component id.
static_assert(CTarvMessageBase::kModuleId == COMPONENT_AUTODIAGNOSTIC);

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0xCB1C69BE, 0x1A26, 0x4CCA,
                                     {0xBB, 0x4F, 0xDB, 0x09, 0x58, 0x33, 0xEE, 0x52}};

// ---- fields ---------------------------------------------------------------------

// Nothing more is written after a field that was not written whole (the
// archive could not grow): the failure its frame left stays the archive's
// status, so the object is seen as written in part, never as whole.
template <class T>
void Put(CTarvArchive& a, const T& value) {
    if (a.Failed()) return;
    a.BeginFrame();
    if (a.Write(&value, sizeof value, 1) == sizeof value) a.EndFrame();
}

// Leaves `value` as it was when the field does not read whole.
template <class T>
bool Get(CTarvArchive& a, T* value) {
    a.BeginFrame();
    T read{};
    if (a.Read(&read, sizeof read, 1) != sizeof read) return false;
    *value = read;
    a.EndFrame();
    return true;
}

void PutEntries(CTarvArchive& a, const ItemInfoMap& entries) {
    for (const auto& [item, info] : entries) {
        Put(a, item);
        Put(a, info.errorId);
        Put(a, info.extendedInfo);
        Put(a, info.percent);
    }
}

// Up to `count` entries; stops at the first that does not read whole, whose
// part is dropped. A later entry of an id replaces the earlier one.
void GetEntries(CTarvArchive& a, uint32_t count, ItemInfoMap* entries) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t item = 0;
        ItemInfo info;
        if (!Get(a, &item) || !Get(a, &info.errorId) || !Get(a, &info.extendedInfo) || !Get(a, &info.percent)) {
            return;
        }
        (*entries)[item] = info;
    }
}

void PutIds(CTarvArchive& a, const std::set<int32_t>& ids) {
    Put(a, static_cast<uint32_t>(ids.size()));
    for (int32_t id : ids) Put(a, id);
}

void GetIds(CTarvArchive& a, std::set<int32_t>* ids) {
    uint32_t count = 0;
    if (!Get(a, &count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        if (!Get(a, &id)) return;
        ids->insert(id);
    }
}

// ---- replies ----------------------------------------------------------------------

// An empty reply with a result code; null when no memory is left.
ITarvMessageBase* ResultReply(int32_t result) {
    return TarvNew<CTarvMessageBase>(result);
}

// A reply carrying the response, which keeps none of its own reference.
ITarvMessageBase* ObjectReply(ITarvSerializable* response) {
    TarvPtr<ITarvSerializable> held(response);
    if (!held) return nullptr;
    CTarvMessageBase* reply = TarvNew<CTarvMessageBase>(held.Get());
    if (reply != nullptr && reply->Payload().Failed()) {
        // Written only in part: no reply is better than a torn one.
        TraceError(kTraceSource, 1, u"reply: response not written whole");
        reply->Release();
        return nullptr;
    }
    return reply;
}

ItemInfo InfoOf(const StatusEntry& entry) {
    return {entry.errorId, entry.extendedInfo, TruncToInt32(entry.percent)};
}

// The manager's records, handed back whatever happens.
class Records {
public:
    ~Records() { CDiagnosticManager::FreeInfo(reinterpret_cast<void**>(&records_)); }
    uint16_t count = 0;
    StatusEntry** Out() { return &records_; }
    const StatusEntry* begin() const { return records_; }
    const StatusEntry* end() const { return records_ == nullptr ? records_ : records_ + count; }

private:
    StatusEntry* records_ = nullptr;
};

// A group's health as the store keeps it; for a group no stored entry was
// filed under (its items stored under another of their groups, or none
// stored), the health of the entries it answered: 100 minus their percents.
double GroupHealthOf(double stored, const Records& records) {
    if (stored >= 0.0) return stored;
    double health = 100.0;
    for (const StatusEntry& entry : records) health -= entry.percent;
    return health < 0.0 ? 0.0 : health;
}

// Runs an Execute body; no exception leaves for the host.
template <class Body>
ITarvMessageBase* Guarded(const char16_t* what, Body body) {
    try {
        return body();
    } catch (...) {
        TraceError(kTraceSource, 2, what);
        return nullptr;
    }
}

}  // namespace

// ---- registration -----------------------------------------------------------------------

void RegisterModuleTypes() {
    CTarvFactory* factory = CTarvFactory::GetInstance();
    factory->Register(type_name::kNewGetInfo, &CMsgModDovazNewGetDiagnosticInfo::CreateInstance);
    factory->Register(type_name::kNewGetInfoReply, &CRspModDovazNewGetDiagnosticInfo::CreateInstance);
    CTarvFactory::RegisterExitHandler();
    TarvRegisterFrameworkTypes();
    factory->Register(type_name::kCheckGroup, &CMsgModDovazCheckGroup::CreateInstance);
    factory->Register(type_name::kCheckItem, &CMsgModDovazCheckItem::CreateInstance);
    factory->Register(type_name::kDoDiagnostic, &CMsgModDovazDoDiagnostic::CreateInstance);
    factory->Register(type_name::kGetInfo, &CMsgModDovazGetDiagnosticInfo::CreateInstance);
    factory->Register(type_name::kGetGroupInfo, &CMsgModDovazGetItemGroupInfo::CreateInstance);
    factory->Register(type_name::kGetItemInfo, &CMsgModDovazGetItemInfo::CreateInstance);
    factory->Register(type_name::kItemStatusChanged, &CMsgModDovazItemStatusChanged::CreateInstance);
    factory->Register(TarvTypeName::kMessageBase, &CTarvMessageBase::CreateInstance);
    factory->Register(type_name::kGetInfoReply, &CRspModDovazGetDiagnosticInfo::CreateInstance);
    factory->Register(type_name::kGetGroupInfoReply, &CRspModDovazGetItemGroupInfo::CreateInstance);
    factory->Register(type_name::kGetItemInfoReply, &CRspModDovazGetItemInfo::CreateInstance);
}

// ---- wire forms ---------------------------------------------------------------------------

void CMsgModDovazCheckGroup::WriteFields(CTarvArchive& a) const { Put(a, groupId); }
void CMsgModDovazCheckGroup::ReadFields(CTarvArchive& a) { Get(a, &groupId); }
void CMsgModDovazCheckItem::WriteFields(CTarvArchive& a) const { Put(a, itemId); }
void CMsgModDovazCheckItem::ReadFields(CTarvArchive& a) { Get(a, &itemId); }
void CMsgModDovazGetDiagnosticInfo::WriteFields(CTarvArchive& a) const { Put(a, refresh); }
void CMsgModDovazGetDiagnosticInfo::ReadFields(CTarvArchive& a) { Get(a, &refresh); }

void CMsgModDovazGetItemGroupInfo::WriteFields(CTarvArchive& a) const {
    Put(a, groupId);
    Put(a, refresh);
}
void CMsgModDovazGetItemGroupInfo::ReadFields(CTarvArchive& a) {
    Get(a, &groupId);
    Get(a, &refresh);
}

void CMsgModDovazGetItemInfo::WriteFields(CTarvArchive& a) const {
    Put(a, itemId);
    Put(a, refresh);
}
void CMsgModDovazGetItemInfo::ReadFields(CTarvArchive& a) {
    Get(a, &itemId);
    Get(a, &refresh);
}

void CMsgModDovazItemStatusChanged::WriteFields(CTarvArchive& a) const {
    for (uint32_t field : fields) Put(a, field);
}
void CMsgModDovazItemStatusChanged::ReadFields(CTarvArchive& a) {
    for (uint32_t& field : fields) Get(a, &field);
}

void CMsgModDovazNewGetDiagnosticInfo::WriteFields(CTarvArchive& a) const {
    Put(a, refresh);
    Put(a, all);
    PutIds(a, items);
    PutIds(a, groups);
}
void CMsgModDovazNewGetDiagnosticInfo::ReadFields(CTarvArchive& a) {
    if (!Get(a, &refresh) || !Get(a, &all)) return;
    GetIds(a, &items);
    if (!a.Failed()) GetIds(a, &groups);
}

void CRspModDovazGetDiagnosticInfo::WriteFields(CTarvArchive& a) const {
    Put(a, static_cast<uint32_t>(entries.size()));
    Put(a, health);
    Put(a, sequence);
    PutEntries(a, entries);
}
void CRspModDovazGetDiagnosticInfo::ReadFields(CTarvArchive& a) {
    entries.clear();
    if (!Get(a, &count) || !Get(a, &health) || !Get(a, &sequence)) return;
    GetEntries(a, count, &entries);
}

void CRspModDovazGetItemGroupInfo::WriteFields(CTarvArchive& a) const {
    Put(a, static_cast<uint32_t>(entries.size()));
    Put(a, health);
    PutEntries(a, entries);
}
void CRspModDovazGetItemGroupInfo::ReadFields(CTarvArchive& a) {
    entries.clear();
    if (!Get(a, &count) || !Get(a, &health)) return;
    GetEntries(a, count, &entries);
}

void CRspModDovazGetItemInfo::WriteFields(CTarvArchive& a) const {
    Put(a, errorId);
    Put(a, extendedInfo);
}
void CRspModDovazGetItemInfo::ReadFields(CTarvArchive& a) {
    Get(a, &errorId);
    Get(a, &extendedInfo);
}

void CRspModDovazNewGetDiagnosticInfo::WriteFields(CTarvArchive& a) const {
    Put(a, globalErrorPercent);
    Put(a, sequence);
    Put(a, static_cast<uint32_t>(itemsInfo.size()));
    PutEntries(a, itemsInfo);
    Put(a, static_cast<uint32_t>(groupsInfo.size()));
    for (const auto& [group, info] : groupsInfo) {
        Put(a, group);
        Put(a, info.errorPercent);
        Put(a, static_cast<uint32_t>(info.members.size()));
        for (int32_t member : info.members) Put(a, static_cast<uint32_t>(member));
    }
}
void CRspModDovazNewGetDiagnosticInfo::ReadFields(CTarvArchive& a) {
    itemsInfo.clear();
    uint32_t count = 0;
    if (!Get(a, &globalErrorPercent) || !Get(a, &sequence) || !Get(a, &count)) return;
    GetEntries(a, count, &itemsInfo);
    if (a.Failed() || !Get(a, &count)) return;
    for (uint32_t g = 0; g < count; ++g) {
        uint32_t group = 0;
        GroupInfo info;
        uint32_t members = 0;
        if (!Get(a, &group) || !Get(a, &info.errorPercent) || !Get(a, &members)) return;
        for (uint32_t m = 0; m < members; ++m) {
            uint32_t member = 0;
            if (!Get(a, &member)) return;  // a group cut short is left out
            info.members.insert(static_cast<int32_t>(member));
        }
        groupsInfo[group] = std::move(info);
    }
}

// ---- copies -------------------------------------------------------------------------------

void CMsgModDovazCheckGroup::CopyFrom(ITarvSerializable* source) {
    if (CMsgModDovazCheckGroup* s = Same(source)) groupId = s->groupId;
}
void CMsgModDovazCheckItem::CopyFrom(ITarvSerializable* source) {
    if (CMsgModDovazCheckItem* s = Same(source)) itemId = s->itemId;
}
void CMsgModDovazGetDiagnosticInfo::CopyFrom(ITarvSerializable* source) {
    if (CMsgModDovazGetDiagnosticInfo* s = Same(source)) refresh = s->refresh;
}
void CMsgModDovazGetItemGroupInfo::CopyFrom(ITarvSerializable* source) {
    if (CMsgModDovazGetItemGroupInfo* s = Same(source)) {
        groupId = s->groupId;
        refresh = s->refresh;
    }
}
void CMsgModDovazGetItemInfo::CopyFrom(ITarvSerializable* source) {
    if (CMsgModDovazGetItemInfo* s = Same(source)) {
        itemId = s->itemId;
        refresh = s->refresh;
    }
}
void CRspModDovazGetItemInfo::CopyFrom(ITarvSerializable* source) {
    if (CRspModDovazGetItemInfo* s = Same(source)) {
        errorId = s->errorId;
        extendedInfo = s->extendedInfo;
    }
}
void CRspModDovazGetItemGroupInfo::CopyFrom(ITarvSerializable* source) {
    CRspModDovazGetItemGroupInfo* s = Same(source);
    if (s == nullptr || s == this) return;
    try {
        ItemInfoMap copy = s->entries;
        entries.swap(copy);
        count = s->count;
        health = s->health;
    } catch (...) {
        TarvNoteAllocationFailure();  // the copy keeps what it had
    }
}

// ---- execution --------------------------------------------------------------------------
// Only the published manager answers; without one (before Start, after Stop)
// nothing runs and the reply says so.

ITarvMessageBase* CMsgModDovazCheckGroup::Execute() {
    return Guarded(u"check group: stopped by an exception", [&] {
        CManagerRef manager;
        if (!manager) return ResultReply(TARV_E_FAIL);
        manager->CheckGroup(groupId);
        return ResultReply(0);
    });
}

ITarvMessageBase* CMsgModDovazCheckItem::Execute() {
    return Guarded(u"check item: stopped by an exception", [&] {
        CManagerRef manager;
        if (!manager) return ResultReply(TARV_E_FAIL);
        manager->CheckItem(itemId);
        return ResultReply(0);
    });
}

ITarvMessageBase* CMsgModDovazDoDiagnostic::Execute() {
    return Guarded(u"diagnostic: stopped by an exception", [&] {
        CManagerRef manager;
        if (!manager) return ResultReply(TARV_E_FAIL);
        manager->DoDiagnostic();
        return ResultReply(0);
    });
}

ITarvMessageBase* CMsgModDovazGetDiagnosticInfo::Execute() {
    return Guarded(u"diagnostic info: stopped by an exception", [&]() -> ITarvMessageBase* {
        CManagerRef manager;
        if (!manager) return ResultReply(kNoDiagnosticInfo);
        Records records;
        double health = 0.0;
        uint32_t sequence = 0;
        if (manager->GetDiagnosticInfo(refresh != 0, &records.count, records.Out(), &health, &sequence) !=
            kDiagnosticDone) {
            return ResultReply(kNoDiagnosticInfo);
        }
        TarvPtr<CRspModDovazGetDiagnosticInfo> response(TarvNew<CRspModDovazGetDiagnosticInfo>());
        if (!response) return nullptr;
        response->health = TruncToInt32(health);
        response->sequence = sequence;
        for (const StatusEntry& entry : records) response->entries[entry.itemId] = InfoOf(entry);
        response->count = static_cast<uint32_t>(response->entries.size());
        return ObjectReply(response.Detach());
    });
}

ITarvMessageBase* CMsgModDovazGetItemGroupInfo::Execute() {
    return Guarded(u"group info: stopped by an exception", [&]() -> ITarvMessageBase* {
        CManagerRef manager;
        if (!manager) return ResultReply(kNoGroupInfo);
        Records records;
        double health = 0.0;
        if (manager->GetItemGroupInfo(groupId, refresh != 0, &records.count, records.Out(), &health) !=
            kDiagnosticDone) {
            return ResultReply(kNoGroupInfo);
        }
        TarvPtr<CRspModDovazGetItemGroupInfo> response(TarvNew<CRspModDovazGetItemGroupInfo>());
        if (!response) return nullptr;
        response->health = TruncToInt32(GroupHealthOf(health, records));
        for (const StatusEntry& entry : records) response->entries[entry.itemId] = InfoOf(entry);
        response->count = static_cast<uint32_t>(response->entries.size());
        return ObjectReply(response.Detach());
    });
}

ITarvMessageBase* CMsgModDovazGetItemInfo::Execute() {
    return Guarded(u"item info: stopped by an exception", [&]() -> ITarvMessageBase* {
        CManagerRef manager;
        if (!manager) return ResultReply(TARV_E_FAIL);
        int32_t pair[2] = {0, 0};
        const uint32_t answer = manager->GetItemInfo(itemId, refresh != 0, pair);
        if (answer != kDiagnosticDone) return ResultReply(static_cast<int32_t>(answer));
        TarvPtr<CRspModDovazGetItemInfo> response(TarvNew<CRspModDovazGetItemInfo>());
        if (!response) return nullptr;
        response->errorId = pair[0];
        response->extendedInfo = pair[1];
        return ObjectReply(response.Detach());
    });
}

ITarvMessageBase* CMsgModDovazNewGetDiagnosticInfo::Execute() {
    return Guarded(u"extended info: stopped by an exception", [&]() -> ITarvMessageBase* {
        CManagerRef manager;
        if (!manager) return ResultReply(TARV_E_FAIL);
        TarvPtr<CRspModDovazNewGetDiagnosticInfo> response(TarvNew<CRspModDovazNewGetDiagnosticInfo>());
        if (!response) return nullptr;
        ItemInfoMap& itemsOut = response->itemsInfo;
        if (all != 0) {
            Records records;
            double health = 0.0;
            uint32_t sequence = 0;
            if (manager->GetDiagnosticInfo(refresh != 0, &records.count, records.Out(), &health, &sequence) ==
                kDiagnosticDone) {
                for (const StatusEntry& entry : records) {
                    itemsOut[entry.itemId] = InfoOf(entry);
                    groups.insert(static_cast<int32_t>(entry.groupId));
                }
            }
            refresh = 0;  // what follows reports what is stored now
        }
        for (int32_t group : groups) {
            Records records;
            double health = 0.0;
            if (manager->GetItemGroupInfo(static_cast<uint32_t>(group), refresh != 0, &records.count,
                                          records.Out(), &health) != kDiagnosticDone) {
                continue;
            }
            GroupInfo& info = response->groupsInfo[static_cast<uint32_t>(group)];
            for (const StatusEntry& entry : records) {
                itemsOut[entry.itemId] = InfoOf(entry);
                info.members.insert(static_cast<int32_t>(entry.itemId));
            }
            info.errorPercent = ErrorPercent(GroupHealthOf(health, records));
        }
        for (int32_t item : items) {
            const auto id = static_cast<uint32_t>(item);
            if (itemsOut.count(id) != 0) continue;
            int32_t pair[2] = {0, 0};
            if (manager->GetItemInfo(id, refresh != 0, pair) != kDiagnosticDone) continue;
            double percent = 0.0;
            manager->Catalog().PercentOf(id, pair[0], &percent);
            itemsOut[id] = {pair[0], pair[1], TruncToInt32(percent)};
        }
        {
            CDiagnosticManager::MainLockGuard lock(*manager);
            if (lock) {
                response->globalErrorPercent = ErrorPercent(manager->Store().GlobalHealth());
                response->sequence = manager->Store().Sequence();
            }
        }
        return ObjectReply(response.Detach());
    });
}

}  // namespace autodiag
