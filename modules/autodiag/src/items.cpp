#include "items.h"

#include <string_view>

#include "periphery.h"

namespace autodiag {

namespace {

// What a row must be, checked where the module is built.
constexpr bool RowsAreSound() {
    for (const ItemRow& row : kItems) {
        if (row.id == 0 || FindItem(row.id) != &row || row.provider == 0) return false;
        if ((row.action == SideAction::kMemoryRepair) != (row.repairError != 0)) return false;
        for (const ItemRow& other : kItems) {
            if (&other == &row) continue;
            if (row.reportKey != nullptr && other.reportKey != nullptr &&
                std::string_view(row.reportKey) == other.reportKey) {
                return false;  // one module of the report file per key
            }
        }
    }
    return true;
}
static_assert(RowsAreSound(), "each item once, with a provider; a repair error exactly for a repair");

// An error id is in order (1), nothing (0), or of one class.
constexpr bool ClassesAreSound() {
    for (const ItemRow& row : kItems) {
        for (int32_t id : row.warnings.ids) {
            if (id == 1 || id < 0) return false;
            for (const ItemRow& other : kItems) {
                if (other.failures.Has(id)) return false;
            }
        }
        for (int32_t id : row.failures.ids) {
            if (id == 1 || id < 0) return false;
        }
    }
    return true;
}
static_assert(ClassesAreSound(), "no error id is both a warning and a failure");

static_assert(FindItem(kItemAntivirus)->action == SideAction::kAntivirusState);
static_assert(FindItem(kItemFirewall)->action == SideAction::kFirewallState);
static_assert(FindItem(kItemMemoryLimit)->repairError == kErrorMemoryLimit);
static_assert(FindItem(kItemHostHealth)->repairError == kErrorHostHealth);

}  // namespace

TarvPtr<IDiagnostic> ItemProvider(ITarvHost* host, uint32_t itemId) {
    const ItemRow* row = FindItem(itemId);
    if (row == nullptr) {
        return TarvPtr<IDiagnostic>();
    }
    if (row->provider == kOwnProvider) {
        return TarvPtr<IDiagnostic>(Periphery().OwnProvider(itemId));
    }
    return TarvPtr<IDiagnostic>(
        static_cast<IDiagnostic*>(GetHostService(host, row->provider, IDiagnostic::kIid, true)));
}

void* GetHostService(ITarvHost* host, uint32_t componentId, const TarvIid& iid, bool exactZero,
                     TarvResult* answer) {
    if (answer != nullptr) {
        *answer = TARV_E_NOINTERFACE;
    }
    if (host == nullptr || componentId == 0) {
        return nullptr;  // never given a host, or no component to ask: nothing to call
    }
    void* got = nullptr;
    const TarvResult result = host->GetService(componentId, iid, &got);
    if (answer != nullptr) {
        *answer = result;
    }
    if (got != nullptr && (exactZero ? result == 0 : result >= 0)) {
        return got;
    }
    if (got != nullptr) {
        static_cast<ITarvInterface*>(got)->Release();
    }
    return nullptr;
}

}  // namespace autodiag
