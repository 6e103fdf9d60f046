// The diagnostic items 1 to 28: which the single-item queries accept and
// which module answers each item's check.
#pragma once

#include <cstdint>

#include <tarv/agent/diagnostic.h>
#include <tarv/agent/host.h>
#include <tarv/framework/interface.h>

namespace autodiag {

inline constexpr uint32_t kItemAntivirus = 5;
inline constexpr uint32_t kItemFirewall = 11;
inline constexpr uint32_t kItemMemoryLimit = 15;
inline constexpr uint32_t kItemHostHealth = 28;

// 1 to 28; any other number is no item.
constexpr bool IsDiagnosticItem(uint32_t itemId) { return itemId >= 1 && itemId <= 28; }
// What CheckItem and GetItemInfo accept: 1-6, 8, 11-13, 16-24.
bool IsValidItem(uint32_t itemId);
// The component whose IDiagnostic checks the item; 0 for item 7, for the
// module's own items 15 and 28, and for no item.
uint32_t ProviderComponent(uint32_t itemId);

// GetService(component, iid) through host. With exactZero only an answer
// of 0 with an object counts (the providers' rule), otherwise a negative
// answer or no object skips the step (the host services'). An object that
// comes with another answer is released. *answer, when given, takes the
// host's answer.
void* GetHostService(ITarvHost* host, uint32_t componentId, const TarvIid& iid, bool exactZero,
                     TarvResult* answer = nullptr);

inline TarvPtr<IDiagnostic> HostProvider(ITarvHost* host, uint32_t component) {
    return TarvPtr<IDiagnostic>(
        static_cast<IDiagnostic*>(GetHostService(host, component, IDiagnostic::kIid, true)));
}

template <class T>
TarvPtr<T> HostService(ITarvHost* host, uint32_t componentId) {
    return TarvPtr<T>(static_cast<T*>(GetHostService(host, componentId, T::kIid, false)));
}

}  // namespace autodiag
