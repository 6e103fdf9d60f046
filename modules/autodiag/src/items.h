// What the module derives from its item table (tarv/autodiag/item_table.h):
// the items its code names, which the single-item queries accept, and the
// provider that checks each item.
#pragma once

#include <cstdint>

#include <tarv/agent/diagnostic.h>
#include <tarv/agent/host.h>
#include <tarv/autodiag/item_table.h>
#include <tarv/framework/interface.h>

namespace autodiag {

inline constexpr uint32_t kItemAntivirus = 5;
inline constexpr uint32_t kItemFirewall = 11;
inline constexpr uint32_t kItemMemoryLimit = 15;
inline constexpr uint32_t kItemHostHealth = 28;

// What CheckItem and GetItemInfo accept: the rows that say so.
constexpr bool IsValidItem(uint32_t itemId) {
    const ItemRow* row = FindItem(itemId);
    return row != nullptr && row->singleQuery;
}

// What a change of the item sets off; kNone for no row.
constexpr SideAction SideActionOf(uint32_t itemId) {
    const ItemRow* row = FindItem(itemId);
    return row != nullptr ? row->action : SideAction::kNone;
}

// The provider of the item's check through host, counted: the module's own
// for its rows, otherwise the row's component's (the providers' rule of
// GetHostService). Null for no row and when there is none.
TarvPtr<IDiagnostic> ItemProvider(ITarvHost* host, uint32_t itemId);

// GetService(component, iid) through host. With exactZero only an answer
// of 0 with an object counts (the providers' rule), otherwise a negative
// answer or no object skips the step (the host services'). An object that
// comes with another answer is released. *answer, when given, takes the
// host's answer.
void* GetHostService(ITarvHost* host, uint32_t componentId, const TarvIid& iid, bool exactZero,
                     TarvResult* answer = nullptr);

template <class T>
TarvPtr<T> HostService(ITarvHost* host, uint32_t componentId) {
    return TarvPtr<T>(static_cast<T*>(GetHostService(host, componentId, T::kIid, false)));
}

}  // namespace autodiag
