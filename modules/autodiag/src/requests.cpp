// Requests, the status lists and commands other modules send, and the
// guest's IDiagnosticManager: each passes the gate and reaches the
// published manager, or answers that it cannot.
#include <tarv/agent/guest.h>
#include <tarv/framework/factory.h>

#include "guest.h"
#include "items.h"
#include "periphery.h"
#include "trace.h"

namespace autodiag {

namespace {

constexpr plat::Guid kTraceSource = {0xB86DAFAC, 0x54B1, 0x4983,
                                     {0xA4, 0x62, 0x80, 0x99, 0x9B, 0x59, 0xA2, 0x2B}};

// A status list names at most one element per item many times over; a
// longer one is not a list of ours to walk.
constexpr uint32_t kMaxStatusElements = 64;

bool ServiceStopping() { return __atomic_load_n(&Module().serviceStopping, __ATOMIC_SEQ_CST) != 0; }

// "ItemList[" index "]" suffix, written without allocating.
class FieldName {
public:
    FieldName(uint32_t index, const char16_t* suffix) {
        Put(u"ItemList[");
        char16_t digits[10];
        size_t d = 0;
        do {
            digits[d++] = static_cast<char16_t>(u'0' + index % 10);
            index /= 10;
        } while (index != 0);
        while (d > 0) text_[n_++] = digits[--d];
        Put(suffix);
        text_[n_] = 0;
    }
    const char16_t* Get() const { return text_; }

private:
    void Put(const char16_t* s) {
        for (; *s != 0 && n_ < sizeof text_ / sizeof text_[0] - 1; ++s) text_[n_++] = *s;
    }
    char16_t text_[40];
    size_t n_ = 0;
};

bool ReadInt(INotification* notification, const char16_t* name, int32_t* out) {
    uint32_t size = sizeof *out;
    return notification->GetInt(name, out, &size) >= 0 && size == sizeof *out;
}

// A wide-string field; the value is given back in every case.
TarvResult GetText(INotification* notification, const char16_t* name, std::u16string* out) {
    NotificationValue value{};
    const TarvResult result = notification->GetValue(name, &value);
    if (result < 0) {
        return result;
    }
    TarvResult answer = result;
    try {
        if (value.kind != kNotificationText) {
            answer = TARV_E_FAIL;
        } else if (value.data != nullptr) {
            const auto* text = static_cast<const char16_t*>(value.data);
            size_t units = value.size / sizeof(char16_t);
            size_t n = 0;
            while (n < units && text[n] != 0) ++n;
            out->assign(text, n);
        }
    } catch (...) {
        answer = TARV_E_OUTOFMEMORY;
    }
    notification->FreeValue(&value);
    return answer;
}

}  // namespace

// ---- requests ---------------------------------------------------------------------------

TarvResult CXAVOModDovaz::ProcessMessage(uint32_t context, ITarvMessageBase* request,
                                         ITarvMessageBase** reply) {
    CGatePass pass(gate_);
    if (!pass || request == nullptr) {
        return 0;
    }
    try {
        TarvPtr<ITarvSerializable> object(request->GetPayloadObject(CTarvFactory::Existing()));
        if (!object) {
            return 0;  // a payload no type of the module's rebuilds: no reply
        }
        if (TarvPtr<IMessageContext> withContext = TarvQuery<IMessageContext>(object.Get())) {
            withContext->SetContext(context);
        }
        ITarvMessageBase* result = object->Execute();
        if (reply != nullptr) {
            *reply = result;
        } else if (result != nullptr) {
            result->Release();
        }
    } catch (...) {
        TraceError(kTraceSource, 1, u"request: stopped by an exception");
    }
    return 0;
}

// ---- notifications ----------------------------------------------------------------------

TarvResult CXAVOModDovaz::OnNotification(INotification* notification) {
    CGatePass pass(gate_);
    if (!pass || notification == nullptr) {
        return TARV_E_FAIL;
    }
    try {
        const uint32_t id = notification->GetId();
        if (id == NOTIFY_DIAGNOSTIC_COMMAND) {
            return HandleCommand(notification);
        }
        if (id != NOTIFY_ITEM_STATUS || ServiceStopping()) {
            return TARV_E_FAIL;
        }
        int32_t count = 0;
        if (!ReadInt(notification, u"ItemList.Size", &count)) {
            return TARV_E_FAIL;
        }
        if (static_cast<uint32_t>(count) > kMaxStatusElements) {
            TraceError(kTraceSource, 2, u"status list refused: element count", count);
            return TARV_E_FAIL;
        }
        CManagerRef manager;
        if (!manager) {
            return TARV_E_FAIL;
        }
        for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
            HandleStatusItem(i, notification, *manager);
        }
        return 0;
    } catch (...) {
        return TARV_E_FAIL;
    }
}

void CXAVOModDovaz::HandleStatusItem(uint32_t index, INotification* notification,
                                     CDiagnosticManager& manager) {
    int32_t itemId = 0;
    int32_t errorId = 0;
    // An element whose item or error cannot be read is skipped: nothing of
    // another element is taken for it.
    if (!ReadInt(notification, FieldName(index, u"].ItemId").Get(), &itemId) ||
        !ReadInt(notification, FieldName(index, u"].ErrorId").Get(), &errorId)) {
        TraceError(kTraceSource, 3, u"status list: element unreadable", index);
        return;
    }
    const uint32_t item = static_cast<uint32_t>(itemId);
    if (!IsDiagnosticItem(item)) {
        TraceError(kTraceSource, 4, u"status list: no such item", itemId);
        return;
    }
    const SideAction action = SideActionOf(item);
    int32_t extended = 0;
    std::u16string text;
    const FieldName extendedName(index, u"].ExtendedInfo");
    if (action == SideAction::kLogText) {
        GetText(notification, extendedName.Get(), &text);
    } else if (!ReadInt(notification, extendedName.Get(), &extended)) {
        extended = 0;
    }
    uint32_t groupId = 0;
    manager.Catalog().GroupOfItem(item, &groupId);
    StatusEntry entry{item, groupId, errorId, extended, 0.0};
    manager.ItemStatusChanged(&entry);
    IDovazPeriphery& periphery = Periphery();
    if (action == SideAction::kLogText) {
        periphery.WriteLog(text.c_str());
    } else if (action == SideAction::kAntivirusState) {
        periphery.UpdateAntivirusState(manager);
    } else if (action == SideAction::kFirewallState) {
        periphery.UpdateFirewallState(manager);
    }
    CLockGuard guard(&moduleLock_);
    periphery.ApplyConfigRules(item, errorId);
}

TarvResult CXAVOModDovaz::HandleCommand(INotification* notification) {
    std::u16string command;
    TarvResult result = GetText(notification, u"command", &command);
    if (result < 0) {
        return result;
    }
    CManagerRef manager;
    if (!manager) {
        return TARV_E_FAIL;  // nothing was done
    }
    IDovazPeriphery& periphery = Periphery();
    if (command == u"UpdateWSC") {
        periphery.RemoveRegistration(*manager);
        manager->SetSkipQuery(true);
        manager->SetRefreshAfterUpdate(false);
        // The caller learns whether the product is registered again.
        result = periphery.RefreshRegistration(*manager) == 0 ? 0 : TARV_E_FAIL;
    } else if (command == u"UpdateDiagnosticFile") {
        periphery.WriteDiagnosticFile(*manager);
    }
    return result;
}

// ---- IDiagnosticManager -------------------------------------------------------------------
// An id the manager would refuse is answered by its code first, manager or
// not; without a manager (before Start, after Stop) nothing is checked or
// stored.

uint32_t CXAVOModDovaz::DoDiagnostic() {
    CGatePass pass(gate_);
    CManagerRef manager;
    return pass && manager ? manager->DoDiagnostic() : kDiagnosticDone;
}

uint32_t CXAVOModDovaz::CheckGroup(uint32_t groupId) {
    if (!CDiagnosticManager::AcceptsGroup(groupId)) {
        return kDiagnosticInvalidGroup;
    }
    CGatePass pass(gate_);
    CManagerRef manager;
    return pass && manager ? manager->CheckGroup(groupId) : kDiagnosticDone;
}

uint32_t CXAVOModDovaz::CheckItem(uint32_t itemId) {
    if (!IsValidItem(itemId)) {
        return kDiagnosticInvalidItem;
    }
    CGatePass pass(gate_);
    CManagerRef manager;
    return pass && manager ? manager->CheckItem(itemId) : kDiagnosticCheckFailed;
}

uint32_t CXAVOModDovaz::GetDiagnosticInfo(bool refresh, uint16_t* count,
                                          DiagnosticStatusEntry** out, double* health) {
    CGatePass pass(gate_);
    CManagerRef manager;
    if (pass && manager) {
        return manager->GetDiagnosticInfo(refresh, count, out, health, nullptr);
    }
    if (count != nullptr) *count = 0;
    if (out != nullptr) *out = nullptr;
    return kDiagnosticNoEntry;
}

uint32_t CXAVOModDovaz::GetItemGroupInfo(uint32_t groupId, bool refresh, uint16_t* count,
                                         DiagnosticStatusEntry** out, double* health) {
    if (!CDiagnosticManager::AcceptsGroup(groupId)) {
        return kDiagnosticInvalidGroup;
    }
    CGatePass pass(gate_);
    CManagerRef manager;
    if (pass && manager) {
        return manager->GetItemGroupInfo(groupId, refresh, count, out, health);
    }
    if (count != nullptr) *count = 0;
    if (out != nullptr) *out = nullptr;
    return kDiagnosticNoEntry;
}

// Not gated: what was handed out is given back after Stop too.
void CXAVOModDovaz::FreeInfo(void** array) { CDiagnosticManager::FreeInfo(array); }

uint32_t CXAVOModDovaz::GetItemInfo(uint32_t itemId, bool refresh, int32_t* pair) {
    if (!IsValidItem(itemId)) {
        return kDiagnosticInvalidItem;
    }
    CGatePass pass(gate_);
    CManagerRef manager;
    return pass && manager ? manager->GetItemInfo(itemId, refresh, pair) : kDiagnosticCheckFailed;
}

}  // namespace autodiag
