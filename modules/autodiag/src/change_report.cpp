#include "change_report.h"

#include <new>
#include <string>

#include <tarv/agent/host.h>
#include <tarv/agent/notification.h>
#include <tarv/framework/collections.h>

#include "figures.h"
#include "guest.h"
#include "items.h"
#include "manager.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0x3678CEBF, 0x047B, 0x4275,
                                     {0xA5, 0x82, 0x6B, 0xE7, 0x38, 0x95, 0x0B, 0xCD}};

std::u16string Decimal(uint32_t v) {
    const std::string digits = std::to_string(v);
    return std::u16string(digits.begin(), digits.end());
}

// The results of SetValue are not the report's to judge.
void SetInt(INotification* n, const std::u16string& name, int32_t value) {
    NotificationValue v{kNotificationInt32, sizeof value, &value};
    n->SetValue(name.c_str(), &v);
}

void SetMember(ITarvSerializableMap* inner, const char16_t* name, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    ITarvSerializableMap::SetUInt32(inner, name, &bits);
}

// One changed entry: its five numbered fields and its inner map.
void AddEntry(CDiagnosticManager& manager, INotification* n, ITarvSerializableMap* outer, uint32_t index,
              const StatusEntry& entry) {
    const std::u16string prefix = u"ItemList[" + Decimal(index);
    TarvPtr<ITarvSerializableMap> inner(static_cast<CTarvSerializableMap*>(CTarvSerializableMap::CreateInstance()));
    if (!inner) throw std::bad_alloc();
    SetInt(n, prefix + u"].ItemId", static_cast<int32_t>(entry.itemId));
    SetMember(inner.Get(), u"ID", static_cast<int32_t>(entry.itemId));
    SetInt(n, prefix + u"].ErrorId", entry.errorId);
    SetMember(inner.Get(), u"Status", entry.errorId);
    SetInt(n, prefix + u"].ExtendedInfo", entry.extendedInfo);
    SetMember(inner.Get(), u"ExtendedData", entry.extendedInfo);
    SetInt(n, prefix + u"].GroupId", static_cast<int32_t>(entry.groupId));
    SetMember(inner.Get(), u"GroupId", static_cast<int32_t>(entry.groupId));
    double percent = 0.0;
    manager.Catalog().PercentOf(entry.itemId, entry.errorId, &percent);
    SetInt(n, prefix + u"].Percentage", FloorToInt32(percent + 0.5));
    SetMember(inner.Get(), u"PercentualError", TruncToInt32(percent));
    TarvSerializableInPlace<CBasicSerializable> key(Decimal(entry.itemId).c_str());
    if (key.GetType() != kBasicTypeText) throw std::bad_alloc();
    outer->Set(&key, inner.Get());  // a repeated id keeps the later member
}

}  // namespace

void SendChangeReport(CDiagnosticManager& manager, const StatusEntry* changes, size_t count) {
    try {
        TarvPtr<INotificationService> service(static_cast<INotificationService*>(GetHostService(
            manager.Owner().Host(), COMPONENT_HOST_SERVICES, INotificationService::kIid, true)));
        if (!service) {
            TraceInfo(kTraceSource, 1, u"change report: no notification service");
            return;
        }
        TarvPtr<INotification> n(service->CreateNotification(kChangeReportId, COMPONENT_AUTODIAGNOSTIC, 0, 0));
        if (!n) {
            TraceError(kTraceSource, 2, u"change report: no notification");
            return;
        }
        bool listened = false;
        if (service->HasConsumers(n.Get(), &listened) < 0 || !listened) return;
        uint8_t report = 1;
        NotificationValue flag{kNotificationBool, 1, &report};
        n->SetValue(u"Report", &flag);
        SetInt(n.Get(), u"SourceID", 3005);
        SetInt(n.Get(), u"EventID", static_cast<int32_t>(kChangeReportId));
        SetInt(n.Get(), u"Type", 4);
        {
            CDiagnosticManager::MainLockGuard lock(manager);
            if (!lock) return;
            SetInt(n.Get(), u"GlobalPercentualError", ErrorPercent(manager.Store().GlobalHealth()));
            SetInt(n.Get(), u"ControlSequenceNumber", static_cast<int32_t>(manager.Store().Sequence()));
        }
        TarvPtr<ITarvSerializableMap> outer(static_cast<CTarvSerializableMap*>(CTarvSerializableMap::CreateInstance()));
        if (!outer) throw std::bad_alloc();
        for (size_t i = 0; i < count; ++i) AddEntry(manager, n.Get(), outer.Get(), static_cast<uint32_t>(i), changes[i]);
        ITarvSerializable* list = outer.Get();
        NotificationValue object{kNotificationObject, sizeof list, &list};
        n->SetValue(u"ItemInfoList", &object);
        SetInt(n.Get(), u"ItemList.Size", static_cast<int32_t>(count));
        service->Send(n.Get());
    } catch (...) {
        TraceError(kTraceSource, 3, u"change report: not sent, no memory");
    }
}

}  // namespace autodiag
