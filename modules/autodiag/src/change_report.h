// The change report: one NOTIFY_DIAGNOSTIC_REPORT to whoever listens, each
// changed item twice over, as numbered flat fields and in the map
// "ItemInfoList" keyed by the item id in decimal.
#pragma once

#include <cstddef>

#include "status_store.h"

namespace autodiag {

class CDiagnosticManager;

inline constexpr uint32_t kChangeReportId = 0x700002;

// Nothing is sent without the host's notification service or a listener.
void SendChangeReport(CDiagnosticManager& manager, const StatusEntry* changes, size_t count);

}  // namespace autodiag
